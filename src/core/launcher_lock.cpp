/*
 * Takes the data folder's exclusive lock by polling until it succeeds, fails or runs out of time,
 * then parks the descriptor in a static so that it outlives the call.
 */
#include "core/launcher_lock.h"

#include <thread>

#include "base/data_root.h"
#include "platform/file_lock.h"

namespace kestova {

namespace {

// The process's, not a run's: held from the moment it is taken until _exit closes it.
UniqueFd& held_lock() {
    static UniqueFd fd;
    return fd;
}

}  // namespace

LauncherLockOutcome take_launcher_lock(Env& env, std::chrono::milliseconds wait) {
    // A repeated call succeeds at once, without looking at `env` again.
    if (held_lock())
        return LauncherLockOutcome::Held;
    auto folder = data_folder(env);
    if (!folder || !create_private_folder(env, *folder))
        return LauncherLockOutcome::NoDataRoot;
    auto path = *folder / "launcher.lock";
    auto fd = platform::open_lock_file(path);
    if (!fd)
        return LauncherLockOutcome::NoDataRoot;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto attempt = platform::try_lock_exclusive(*fd);
        if (attempt == platform::LockAttempt::Locked) {
            // Ownership must leave the local `fd`, which would otherwise close on return.
            held_lock() = std::move(fd).value();
            return LauncherLockOutcome::Held;
        }
        if (attempt == platform::LockAttempt::Failed)
            return LauncherLockOutcome::NoDataRoot;
        // Checked after the attempt, so even a zero wait tries once.
        if (std::chrono::steady_clock::now() >= deadline)
            return LauncherLockOutcome::Taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace kestova
