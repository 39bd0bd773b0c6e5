#include "platform/linux/keeper_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/linux/child_plan_linux.h"
#include "platform/linux/child_reaper_linux.h"
#include "platform/linux/proc_stat_linux.h"
#include "platform/linux/process_tree_linux.h"
#include "platform/linux/wine_shared_linux.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova::platform::linux_detail {
namespace {

// How long a start that failed waits for its keeper to end before leaving it to the reaper.
constexpr std::chrono::milliseconds kFailedStartWait{5000};

enum KeeperStep : std::int32_t { kStepSubreaper = 1, kStepClone };

// The keeper's first message: the program's pid (its pidfd rides along), or the failing step.
struct StartReport {
    std::int32_t pid = 0;
    std::int32_t step = 0;
    std::int32_t error = 0;
};

// The keeper's second message, once it reaped the program: waitid's si_code and si_status.
struct ExitReport {
    std::int32_t code = 0;
    std::int32_t status = 0;
};

struct KeeperContext {
    const ChildPlan* plan = nullptr;
    int channel = -1;
};

// Closes every descriptor from 3 up except those in `keep` (which it sorts).
void close_all_but(int* keep, int count) {
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j)
            std::swap(keep[j - 1], keep[j]);
    }
    unsigned next = 3;  // the lowest descriptor not handled yet
    for (int i = 0; i < count; ++i) {
        if (keep[i] < 0 || static_cast<unsigned>(keep[i]) < next)
            continue;  // a standard stream, or named twice
        const auto fd = static_cast<unsigned>(keep[i]);
        if (fd > next)
            ::syscall(SYS_close_range, next, fd - 1, 0U);
        next = fd + 1;
    }
    ::syscall(SYS_close_range, next, ~0U, 0U);
}

bool report_start(int channel, const StartReport& report, int pidfd) {
    iovec data{const_cast<StartReport*>(&report), sizeof report};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (pidfd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &pidfd, sizeof pidfd);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof report);
}

[[noreturn]] void keeper_fail(int channel, KeeperStep step) {
    StartReport report;
    report.step = step;
    report.error = errno;
    discard(report_start(channel, report, -1), "exiting anyway");
    ::_exit(1);
}

// The keeper itself, in the launcher's forked copy: system calls only.
void keeper_main(void* raw) {
    const auto& context = *static_cast<const KeeperContext*>(raw);
    const ChildPlan& plan = *context.plan;
    reset_signals();
    // Out of the launcher's group, so a terminal's signals for the launcher do not reach it.
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "kestova-job", 0, 0, 0);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        keeper_fail(context.channel, kStepSubreaper);
    // It holds nothing of the launcher's: no streams, sockets or locks outlive the launcher here.
    ::dup2(plan.null_fd, 0);
    ::dup2(plan.null_fd, 1);
    ::dup2(plan.null_fd, 2);
    int needed[] = {plan.null_fd, plan.out_fd, plan.err_fd, plan.report_fd, context.channel};
    close_all_but(needed, 5);

    int pidfd = -1;
    CloneArgs args;
    args.flags = kClonePidfd;
    args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0)
        run_child(plan);
    if (pid < 0)
        keeper_fail(context.channel, kStepClone);
    ::setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
    int kept[] = {context.channel, pidfd};
    close_all_but(kept, 2);

    StartReport started;
    started.pid = static_cast<std::int32_t>(pid);
    if (!report_start(context.channel, started, pidfd))
        discard(send_signal(pidfd, SIGKILL), "may have ended");  // nobody could follow it
    ::close(pidfd);

    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED) != 0) {
            if (errno == EINTR)
                continue;
            ::_exit(0);  // no child left: nothing of the job runs any more
        }
        if (info.si_pid == pid) {
            ExitReport ended{info.si_code, info.si_status};
            discard(::send(context.channel, &ended, sizeof ended, MSG_NOSIGNAL),
                    "the reader may be gone");
        }
    }
}

const char* step_call(std::int32_t step) {
    return step == kStepSubreaper ? "prctl PR_SET_CHILD_SUBREAPER" : "clone3";
}

struct Received {
    StartReport report;
    UniqueFd pidfd;
};

Result<Received, JobError> receive_start(int channel) {
    Received received;
    iovec data{&received.report, sizeof received.report};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail(JobError::from_errno("recvmsg"));
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
            received.pidfd = UniqueFd(fd);
        }
    }
    if (got != static_cast<ssize_t>(sizeof received.report))
        return fail(JobError{"start job keeper", ECHILD});
    if (received.report.step != 0)
        return fail(JobError{step_call(received.report.step), received.report.error});
    if (!received.pidfd)
        return fail(JobError{"receive pidfd", EBADF});
    return received;
}

}  // namespace

Result<KeptStart, JobError> Keeper::start(const JobSpec& job_spec) {
    auto setup = TRY(ChildSetup::prepare(job_spec));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return fail(JobError::from_errno("socketpair"));
    UniqueFd mine_fd(ends[0]);
    UniqueFd theirs_fd(ends[1]);
    auto mine = TRY(above_stdio(std::move(mine_fd)));
    auto theirs = TRY(above_stdio(std::move(theirs_fd)));

    KeeperContext context{&setup->plan(), theirs.get()};
    int pidfd = -1;
    CloneArgs args;
    args.flags = kClonePidfd;
    args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    long pid = clone_child(args, keeper_main, &context);
    if (pid < 0)
        return fail(JobError::from_errno("clone3"));
    std::unique_ptr<Keeper> keeper(
        new Keeper(static_cast<pid_t>(pid), UniqueFd(pidfd), std::move(mine)));
    theirs.reset();
    setup->close_child_ends();

    auto received = receive_start(keeper->channel_.get());
    if (!received) {
        keeper->wait_empty(kFailedStartWait);
        return fail(received.error());
    }
    if (auto exec = setup->exec_outcome(); !exec) {
        // The program is gone, so its keeper ends as soon as it has reaped it.
        keeper->wait_empty(kFailedStartWait);
        return fail(exec.error());
    }
    KeptStart started;
    started.keeper = std::move(keeper);
    started.main_pid = received->report.pid;
    started.main_pidfd = std::move(received->pidfd);
    started.out = setup->take_out();
    started.err = setup->take_err();
    return started;
}

Keeper::~Keeper() {
    if (reaped_)
        return;
    if (ended() || end_when_only_shared_left())
        reap();
    else
        reap_when_ended(std::move(pidfd_));
}

bool Keeper::ended() const {
    return has_ended(pidfd_.get());
}

void Keeper::reap() {
    if (reaped_.exchange(true))
        return;
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0 &&
           errno == EINTR) {
    }
}

Result<std::optional<ProcessExit>, JobError> Keeper::main_exit() {
    std::lock_guard lock(report_mutex_);
    if (main_exit_)
        return main_exit_;
    ExitReport report;
    ssize_t got;
    do {
        // Left in the channel, which so stays readable for every waiter.
        got = ::recv(channel_.get(), &report, sizeof report, MSG_DONTWAIT | MSG_PEEK);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return std::optional<ProcessExit>();
    if (got < 0)
        return fail(JobError::from_errno("recv"));
    if (got != static_cast<ssize_t>(sizeof report))
        return fail(JobError{"job keeper ended", ECHILD});
    ProcessExit exit;
    if (report.code == CLD_EXITED)
        exit.exit_code = report.status;
    else
        exit.signal = report.status;
    main_exit_ = exit;
    return main_exit_;
}

Result<std::size_t, JobError> Keeper::job_processes() const {
    auto stats = TRY(list_proc_stats());
    return living_descendants(stats, pid_, is_wine_shared_process);
}

bool Keeper::end_when_only_shared_left() {
    // The main process's end reaches the launcher through the keeper: it must have come.
    if (auto reported = main_exit(); !reported || !*reported)
        return false;
    auto alive = job_processes();
    // Only a keeper that still runs keeps its pid: the links read above were its own.
    if (!alive || *alive != 0 || ended())
        return ended();
    // Its children, all Wine's, go to the system's reaper with it.
    discard(send_signal(pidfd_.get(), SIGKILL), "may have ended");
    pollfd watch{pidfd_.get(), POLLIN, 0};
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
}

Result<std::size_t, JobError> Keeper::count_processes() {
    if (ended()) {
        reap();
        return std::size_t{0};
    }
    const std::size_t alive = TRY(job_processes());
    if (ended() || (alive == 0 && end_when_only_shared_left())) {
        reap();
        return std::size_t{0};
    }
    return alive;
}

bool Keeper::wait_empty(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // Wine's shared processes do not end the keeper: look for them now and then.
    constexpr long long kSharedCheckMs = 250;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (ended() || end_when_only_shared_left()) {
            reap();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watch{pidfd_.get(), POLLIN, 0};
        ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), kSharedCheckMs)));
    }
}

void Keeper::kill_all() const {
    if (!ended())
        kill_tree(pidfd_.get(), pid_, TreeRoot::Exclude);
}

}  // namespace kestova::platform::linux_detail
