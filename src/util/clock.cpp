/*
 * Counts whole seconds of the wall clock as unsigned, clamped so that a negative count can't wrap
 * around.
 */
#include "util/clock.h"

namespace kestova {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_seconds_now() {
    return unix_seconds(std::chrono::system_clock::now());
}

}  // namespace kestova
