#include "core/launcher_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "base/data_root.h"

namespace kestova {

namespace {

// Held from the moment it is taken until the process ends.
UniqueFd& held_lock() {
    static UniqueFd fd;
    return fd;
}

}  // namespace

LauncherLockOutcome take_launcher_lock(std::chrono::milliseconds wait) {
    if (held_lock())
        return LauncherLockOutcome::Held;
    auto folder = data_folder();
    if (!folder || !create_private_folder(*folder))
        return LauncherLockOutcome::NoDataRoot;
    auto path = *folder / "launcher.lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return LauncherLockOutcome::NoDataRoot;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            held_lock() = std::move(fd);
            return LauncherLockOutcome::Held;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return LauncherLockOutcome::NoDataRoot;
        if (std::chrono::steady_clock::now() >= deadline)
            return LauncherLockOutcome::Taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace kestova
