#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/job.h"
#include "platform/linux/cgroup_linux.h"
#include "platform/linux/process_group_linux.h"
#include "platform/linux/spawn_linux.h"

namespace kestova::platform {
namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

using Clock = std::chrono::steady_clock;
using linux_detail::CgroupGroup;

// How long closing a KillAll job waits for the killed processes to be gone.
constexpr std::chrono::milliseconds kCloseWait{5000};

JobError last_error(std::string call) {
    return JobError{std::move(call), errno};
}

ProcessExit exit_from(const siginfo_t& info) {
    ProcessExit exit;
    if (info.si_code == CLD_EXITED)
        exit.exit_code = info.si_status;
    else
        exit.signal = info.si_status;
    return exit;
}

}  // namespace

std::string JobError::text() const {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

struct Job::State {
    JobMechanism mechanism = JobMechanism::ProcessGroup;
    OnClose on_close = OnClose::KillAll;
    std::optional<CgroupGroup> group;  // Cgroup only
    pid_t pid = 0;                     // also the process group id
    UniqueFd pidfd;
    UniqueFd out;
    UniqueFd err;

    std::mutex mutex;
    std::optional<ProcessExit> main_exit;

    // Reads the main process's status without reaping it: its zombie keeps the pid, and with it
    // the process group id, from being reused while this job exists.
    Result<std::optional<ProcessExit>, JobError> peek_main() {
        std::lock_guard lock(mutex);
        if (main_exit)
            return main_exit;
        siginfo_t info{};
        for (;;) {
            if (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info,
                         WEXITED | WNOHANG | WNOWAIT) == 0)
                break;
            if (errno != EINTR)
                return fail(last_error("waitid"));
        }
        if (info.si_pid == 0)
            return std::optional<ProcessExit>();
        main_exit = exit_from(info);
        return main_exit;
    }

    void reap_main() {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) != 0 &&
               errno == EINTR) {
        }
    }

    Result<std::size_t, JobError> count() {
        if (group)
            return group->count_processes();
        return linux_detail::count_group_and_reap(pid, pid);
    }

    void close() {
        if (on_close == OnClose::KillAll) {
            (void)kill();
            (void)wait_all(kCloseWait);
            pollfd watch{pidfd.get(), POLLIN, 0};
            ::poll(&watch, 1, static_cast<int>(kCloseWait.count()));
        }
        // Orphans adopted by the subreaper are reaped by their group, which they still carry
        // on the cgroup path too (the subreaper is process-wide once any job has needed it).
        (void)linux_detail::count_group_and_reap(pid, pid);
        // A main process that still runs (LeaveRunning) stays unreaped: it goes on unfollowed.
        if (auto ended = peek_main(); ended && *ended)
            reap_main();
        if (group)
            group->remove();
    }

    Status<JobError> kill() {
        if (group)
            return group->kill();
        // The main process is signalled through its pidfd; the rest of the group through the
        // group id, which its unreaped main process keeps reserved.
        if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0 &&
            errno != ESRCH)
            return fail(last_error("pidfd_send_signal"));
        if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH)
            return fail(last_error("kill"));
        return {};
    }

    Result<bool, JobError> wait_all(std::chrono::milliseconds timeout) {
        if (group)
            return group->wait_empty(timeout.count());
        auto deadline = Clock::now() + timeout;
        auto pause = std::chrono::milliseconds(5);
        for (;;) {
            auto alive = count();
            if (!alive)
                return fail(alive.error());
            if (*alive == 0)
                return true;
            auto now = Clock::now();
            if (now >= deadline)
                return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            std::this_thread::sleep_for(std::min(pause, left));
            pause = std::min(pause * 2, std::chrono::milliseconds(250));
        }
    }
};

Result<Job, JobError> Job::start(const JobSpec& job_spec) {
    auto state = std::make_unique<State>();
    state->on_close = job_spec.on_close;

    std::optional<linux_detail::SpawnedProcess> spawned;
    if (job_spec.kind != JobKind::ProcessGroupOnly) {
        auto group = CgroupGroup::create();
        if (group) {
            auto started = linux_detail::spawn_process(job_spec, group->dir_fd());
            if (started) {
                spawned = std::move(*started);
                state->mechanism = JobMechanism::Cgroup;
                state->group = std::move(*group);
            } else if (!started.error().clone_refused || job_spec.kind == JobKind::CgroupOnly) {
                return fail(started.error().error);
            }
        } else if (job_spec.kind == JobKind::CgroupOnly) {
            return fail(group.error());
        }
    }
    if (!spawned) {
        // Without the subreaper, orphans go to init and are still counted by their group.
        (void)linux_detail::become_subreaper();
        auto started = linux_detail::spawn_process(job_spec, -1);
        if (!started)
            return fail(started.error().error);
        spawned = std::move(*started);
        state->mechanism = JobMechanism::ProcessGroup;
    }
    state->pid = spawned->pid;
    state->pidfd = std::move(spawned->pidfd);
    state->out = std::move(spawned->out);
    state->err = std::move(spawned->err);
    return Job(std::move(state));
}

Job::Job(std::unique_ptr<State> state) : state_(std::move(state)) {}
Job::Job(Job&&) noexcept = default;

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
    UniqueFd copy(::fcntl(state_->pidfd.get(), F_DUPFD_CLOEXEC, 3));
    if (!copy)
        return fail(last_error("fcntl"));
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

Result<ProcessExit, JobError> Job::wait_main() {
    for (;;) {
        auto ended = state_->peek_main();
        if (!ended)
            return fail(ended.error());
        if (*ended)
            return **ended;
        pollfd watch{state_->pidfd.get(), POLLIN, 0};
        if (::poll(&watch, 1, -1) < 0 && errno != EINTR)
            return fail(last_error("poll pidfd"));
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

Result<OutputRead, JobError> read_output(const UniqueFd& pipe, std::span<char> buffer,
                                         std::chrono::milliseconds wait) {
    pollfd watch{pipe.get(), POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
    if (ready < 0) {
        if (errno == EINTR)
            return OutputRead{};
        return fail(last_error("poll"));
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
            return fail(last_error("read"));
    }
}

}  // namespace kestova::platform
