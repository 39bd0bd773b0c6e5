/*
 * Runs a program as a job whose processes are counted, waited for and killed together. Job::start
 * puts it in a cgroup or, where that is refused or not wanted, under a keeper process. A started
 * State holds either a group or a keeper, and its methods branch on which one is set. The main
 * process's end is read through peek_main, which caches it under the mutex; poll_main and
 * wait_main build on that. Destruction and move assignment close the job, killing it first under
 * KillAll.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "platform/job.h"
#include "platform/linux/cgroup_linux.h"
#include "platform/linux/child_reaper_linux.h"
#include "platform/linux/keeper_linux.h"
#include "platform/linux/spawn_linux.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova::platform {
namespace {

using linux_detail::CgroupGroup;
using linux_detail::Keeper;

// How long closing a KillAll job waits for the killed processes to be gone.
constexpr std::chrono::milliseconds kCloseWait{5000};

// si_status means different things depending on si_code: a normal exit with 3 sets exit_code to 3,
// while death by SIGKILL sets signal to 9 and leaves exit_code alone.
ProcessExit exit_from(const siginfo_t& info) {
    ProcessExit exit;
    if (info.si_code == CLD_EXITED)
        exit.exit_code = info.si_status;
    else
        exit.signal = info.si_status;
    return exit;
}

}  // namespace

// Reads errno here, so it must be called right after the failing call, before another call can
// overwrite it.
JobError JobError::from_errno(std::string call) {
    return JobError{std::move(call), errno};
}

std::string JobError::text() const {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

struct Job::State {
    JobMechanism mechanism = JobMechanism::ProcessGroup;
    OnClose on_close = OnClose::KillAll;
    // Cgroup: the main process is the launcher's own child, in this group.
    std::optional<CgroupGroup> group;
    // ProcessGroup: the main process is the keeper's child.
    std::unique_ptr<Keeper> keeper;
    pid_t pid = 0;
    UniqueFd pidfd;
    UniqueFd out;
    UniqueFd err;

    // Guards main_exit, and also out and err while a caller takes them.
    std::mutex mutex;
    std::optional<ProcessExit> main_exit;

    // Answers from the cache once the end is known, so later calls still work after the process
    // has been reaped. An empty optional means it still runs; errors are not cached, and the next
    // call asks again.
    Result<std::optional<ProcessExit>, JobError> peek_main() {
        std::lock_guard lock(mutex);
        if (main_exit)
            return main_exit;
        if (keeper) {
            auto reported = keeper->main_exit();
            if (reported && *reported)
                main_exit = *reported;
            return reported;
        }
        // Read without reaping, so every caller sees the same status.
        siginfo_t info{};
        for (;;) {
            if (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info,
                         WEXITED | WNOHANG | WNOWAIT) == 0)
                break;
            if (errno != EINTR)
                return fail(JobError::from_errno("waitid"));
        }
        // With WNOHANG, waitid also returns 0 when the process has not ended. Only the si_pid left
        // at zero tells the two apart, which is why info starts zeroed.
        if (info.si_pid == 0)
            return std::optional<ProcessExit>();
        main_exit = exit_from(info);
        return main_exit;
    }

    // What becomes readable when the main process's end can be read.
    int main_end_fd() const { return keeper ? keeper->report_fd() : pidfd.get(); }

    // Discards the status that peek_main left in place, so it may run only after main_exit is
    // cached. WNOHANG keeps it from blocking.
    void reap_main() {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) != 0 &&
               errno == EINTR) {
        }
    }

    Result<std::size_t, JobError> count() {
        if (group)
            return group->count_processes();
        return keeper->count_processes();
    }

    // The kill comes before the wait, which would otherwise run to its timeout on a busy job. With
    // a keeper the main process is not the launcher's child and cannot be reaped here, so dropping
    // the keeper is enough.
    void close() {
        if (on_close == OnClose::KillAll) {
            discard(kill(), "closing anyway");
            discard(wait_all(kCloseWait), "closing anyway");
        }
        if (keeper) {
            keeper.reset();
            return;
        }
        // A main process that still runs (LeaveRunning) goes on unfollowed and is reaped when
        // it ends.
        if (auto ended = peek_main(); ended && *ended)
            reap_main();
        else
            linux_detail::reap_when_ended(std::move(pidfd));
        if (group)
            group->remove();
    }

    Status<JobError> kill() {
        if (group)
            return group->kill();
        keeper->kill_all();
        return {};
    }

    Result<bool, JobError> wait_all(std::chrono::milliseconds timeout) {
        if (group)
            return group->wait_empty(timeout.count());
        return keeper->wait_empty(timeout);
    }
};

// ProcessGroupOnly skips the cgroup attempt, and CgroupOnly never reaches the keeper. For other
// kinds, failing to create a group leads to the keeper.
Result<Job, JobError> Job::start(const JobSpec& job_spec) {
    auto state = std::make_unique<State>();
    state->on_close = job_spec.on_close;

    if (job_spec.kind != JobKind::ProcessGroupOnly) {
        auto group = CgroupGroup::create(job_spec.on_close);
        if (group) {
            auto started = linux_detail::spawn_process(job_spec, group->dir_fd());
            if (started) {
                state->mechanism = JobMechanism::Cgroup;
                state->group = std::move(*group);
                state->pid = started->pid;
                state->pidfd = std::move(started->pidfd);
                state->out = std::move(started->out);
                state->err = std::move(started->err);
                return Job(std::move(state));
            }
            // Only an error marked clone_refused may lead to a second start through the keeper;
            // other errors go straight to the caller.
            if (!started.error().clone_refused || job_spec.kind == JobKind::CgroupOnly)
                return fail(started.error().error);
        } else if (job_spec.kind == JobKind::CgroupOnly) {
            return fail(group.error());
        }
    }
    auto kept = TRY(Keeper::start(job_spec));
    state->mechanism = JobMechanism::ProcessGroup;
    state->keeper = std::move(kept.keeper);
    state->pid = kept.main_pid;
    state->pidfd = std::move(kept.main_pidfd);
    state->out = std::move(kept.out);
    state->err = std::move(kept.err);
    return Job(std::move(state));
}

// A moved-from Job has no state. The destructor and move assignment check for that, but the other
// methods dereference state_ and need a job that still owns one.
Job::Job(std::unique_ptr<State> state) : state_(std::move(state)) {}
Job::Job(Job&&) noexcept = default;

// The job held so far is closed before the new one is taken over, which under KillAll can block
// for up to about kCloseWait. The self check keeps a job from closing itself.
Job& Job::operator=(Job&& other) noexcept {
    if (this != &other) {
        if (state_)
            state_->close();
        state_ = std::move(other.state_);
    }
    return *this;
}

Job::~Job() {
    if (state_)
        state_->close();
}

JobMechanism Job::mechanism() const {
    return state_->mechanism;
}

std::int32_t Job::pid() const {
    return state_->pid;
}

Result<UniqueFd, JobError> Job::duplicate_pidfd() const {
    // The minimum of 3 keeps the copy off the standard streams even when one of them is closed.
    UniqueFd copy(::fcntl(state_->pidfd.get(), F_DUPFD_CLOEXEC, 3));
    if (!copy)
        return fail(JobError::from_errno("fcntl"));
    return copy;
}

UniqueFd Job::take_stdout() {
    std::lock_guard lock(state_->mutex);
    return std::move(state_->out);
}

UniqueFd Job::take_stderr() {
    std::lock_guard lock(state_->mutex);
    return std::move(state_->err);
}

Result<std::optional<ProcessExit>, JobError> Job::poll_main() {
    return state_->peek_main();
}

// poll only wakes the loop; the answer comes from peek_main. Neither route consumes the status, so
// the descriptor stays readable and several threads can wait at once.
Result<ProcessExit, JobError> Job::wait_main() {
    for (;;) {
        auto ended = TRY(state_->peek_main());
        if (ended)
            return *ended;
        pollfd watch{state_->main_end_fd(), POLLIN, 0};
        if (::poll(&watch, 1, -1) < 0 && errno != EINTR)
            return fail(JobError::from_errno("poll"));
    }
}

Result<std::size_t, JobError> Job::live_processes() {
    return state_->count();
}

Result<bool, JobError> Job::wait_all_ended(std::chrono::milliseconds timeout) {
    return state_->wait_all(timeout);
}

Status<JobError> Job::kill_all() {
    return state_->kill();
}

// Without a cgroup folder of its own there is nowhere to look, so the result is 0 and not an
// error.
std::size_t remove_left_jobs() {
    auto own = linux_detail::own_cgroup_folder();
    if (!own)
        return 0;
    return linux_detail::remove_left_job_groups(*own).removed;
}

// Waits at most once, then reads at most one buffer. The buffer must not be empty: a read of zero
// bytes returns 0, which would be taken for the end.
Result<OutputRead, JobError> read_output(const UniqueFd& pipe, std::span<char> buffer,
                                         std::chrono::milliseconds wait) {
    pollfd watch{pipe.get(), POLLIN, 0};
    // poll takes a negative timeout as endless, so a negative wait is raised to 0 and returns at
    // once.
    int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
    if (ready < 0) {
        // An interrupted wait looks like a timeout to the caller, who may therefore get an empty
        // result early.
        if (errno == EINTR)
            return OutputRead{};
        return fail(JobError::from_errno("poll"));
    }
    if (ready == 0)
        return OutputRead{};
    for (;;) {
        ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got > 0)
            return OutputRead{ReadStatus::Data, static_cast<std::size_t>(got)};
        if (got == 0)
            return OutputRead{ReadStatus::End, 0};
        if (errno == EAGAIN)
            return OutputRead{};
        if (errno != EINTR)
            return fail(JobError::from_errno("read"));
    }
}

}  // namespace kestova::platform
