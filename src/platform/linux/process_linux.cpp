#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/linux/process_group_linux.h"
#include "platform/linux/spawn_linux.h"
#include "platform/process.h"

namespace kestova::platform {
namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

// A tree that keeps forking is stopped round by round; this bounds the rounds.
constexpr int kTreeRounds = 8;

bool send_signal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

bool has_ended(int pidfd) {
    pollfd watch{pidfd, POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

struct Pinned {
    pid_t pid = 0;
    UniqueFd pidfd;
};

bool is_pinned(const std::vector<Pinned>& pinned, pid_t pid) {
    return std::any_of(pinned.begin(), pinned.end(),
                       [pid](const Pinned& p) { return p.pid == pid; });
}

// Pins the children of pinned[from..] that are not pinned yet; gives how many were added.
std::size_t pin_children(std::vector<Pinned>& pinned, int root_pidfd, pid_t root) {
    auto stats = linux_detail::list_proc_stats();
    if (!stats)
        return 0;
    std::size_t added = 0;
    for (std::size_t at = 0; at <= pinned.size(); ++at) {
        const pid_t parent = at == 0 ? root : pinned[at - 1].pid;
        const int parent_fd = at == 0 ? root_pidfd : pinned[at - 1].pidfd.get();
        for (const auto& stat : *stats) {
            if (stat.ppid != parent || stat.pid == root || is_pinned(pinned, stat.pid))
                continue;
            UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, stat.pid, 0)));
            if (!fd)
                continue;
            // The handle pins some process with this pid; it is the child only when its parent
            // link, read after pinning, still names the parent and the parent has not ended.
            auto again = linux_detail::read_proc_stat(stat.pid);
            if (!again || again->ppid != parent || has_ended(parent_fd))
                continue;
            pinned.push_back(Pinned{stat.pid, std::move(fd)});
            ++added;
        }
    }
    return added;
}

}  // namespace

Result<Process, JobError> Process::start(const JobSpec& job_spec) {
    auto started = linux_detail::spawn_process(job_spec, -1);
    if (!started)
        return fail(started.error().error);
    return Process(std::move(started->pidfd), started->pid, true);
}

Process Process::follow(UniqueFd pidfd, std::int32_t pid) {
    return Process(std::move(pidfd), pid, false);
}

Process::~Process() {
    // A started process that still runs goes on unfollowed; one that ended is reaped.
    if (reap_ && pidfd_ && has_ended(pidfd_.get())) {
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
    }
}

void Process::wait() {
    if (!pidfd_)
        return;
    pollfd watch{pidfd_.get(), POLLIN, 0};
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    if (reap_) {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
        reap_ = false;
    }
}

bool Process::wait_for(std::chrono::milliseconds timeout) const {
    if (!pidfd_)
        return true;
    pollfd watch{pidfd_.get(), POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(timeout.count())) > 0;
}

Status<JobError> Process::kill() const {
    if (!send_signal(pidfd_.get(), SIGKILL) && errno != ESRCH)
        return fail(JobError{"pidfd_send_signal", errno});
    return {};
}

void Process::kill_tree() const {
    if (!pidfd_)
        return;
    std::vector<Pinned> pinned;
    // Stopped processes fork no more children, so a round that pins nothing new has them all.
    (void)send_signal(pidfd_.get(), SIGSTOP);
    for (int round = 0; round < kTreeRounds; ++round) {
        const std::size_t before = pinned.size();
        if (pin_children(pinned, pidfd_.get(), pid_) == 0)
            break;
        for (std::size_t at = before; at < pinned.size(); ++at)
            (void)send_signal(pinned[at].pidfd.get(), SIGSTOP);
    }
    (void)send_signal(pidfd_.get(), SIGKILL);
    for (const Pinned& p : pinned)
        (void)send_signal(p.pidfd.get(), SIGKILL);
}

}  // namespace kestova::platform
