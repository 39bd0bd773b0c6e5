#include "platform/linux/child_reaper_linux.h"

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace kestova::platform::linux_detail {
namespace {}  // namespace

void reap_when_ended(UniqueFd pidfd) {
    if (!pidfd)
        return;
    auto reap = [pidfd = std::move(pidfd)] {
        pollfd watch{pidfd.get(), POLLIN, 0};
        while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
        }
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
    };
    // Owners call this while closing, where nothing may throw; without a thread the child stays
    // a zombie until the launcher ends.
    try {
        std::thread(std::move(reap)).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace kestova::platform::linux_detail
