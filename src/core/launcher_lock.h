#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "util/unique_fd.h"

// One launcher per data folder: the process holds an exclusive lock on
// {data root}/Kestova/launcher.lock for its whole life, so a second one never recovers or
// changes game folders under a first one's feet.
namespace kestova {

class Env;

inline constexpr auto kLauncherLockWait = std::chrono::seconds(10);
inline constexpr const char* kAnotherLauncherLine =
    "[startup] another launcher is using this data folder";

enum class LauncherLockOutcome {
    Held,        // this process holds the lock now
    Taken,       // another process held it for the whole wait
    NoDataRoot,  // there is no data folder to guard
};

// Tries to take the lock in the data folder of `env` until `wait` has passed (a restart's old
// process may still be ending). The lock lives until the process ends; it is not inherited by
// programs the launcher starts.
LauncherLockOutcome take_launcher_lock(Env& env, std::chrono::milliseconds wait);

}  // namespace kestova
