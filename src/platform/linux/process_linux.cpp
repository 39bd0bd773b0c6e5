/*
 * Ties a process handle to a pidfd, so that waiting and signalling reach that very process even if
 * its pid number is reused. A started process is a child and brings the duty to reap it; a
 * followed one is only watched. The wait meets that duty, or else the destructor does if the
 * process has ended by then.
 */
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/process_tree_linux.h"
#include "platform/linux/spawn_linux.h"
#include "platform/process.h"

namespace kestova::platform {
namespace {

using linux_detail::has_ended;
using linux_detail::send_signal;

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
    // A pidfd becomes readable when its process ends; the timeout of -1 sets no limit, and an
    // interrupting signal only restarts the poll.
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    if (reap_) {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
        // The zombie is gone now, so the destructor must not wait for it again.
        reap_ = false;
    }
}

// Only looks and reaps nothing: a started process that has ended stays a zombie until wait or the
// destructor.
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
    linux_detail::kill_tree(pidfd_.get(), pid_, linux_detail::TreeRoot::Include);
}

}  // namespace kestova::platform
