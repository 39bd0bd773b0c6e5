#pragma once

#include <chrono>
#include <cstdint>

// The clocks of play time. Records carry wall-clock Unix seconds, which the user or the network
// may step at any moment; how long a game ran is counted on the monotonic clock, which never
// steps. Development builds may move the wall clock ahead or step it, and speed both up.
namespace kestova {

// Whole Unix seconds; 0 for a clock before 1970.
std::uint64_t play_now();

// CLOCK_MONOTONIC (not CLOCK_BOOTTIME): it stands still while the machine sleeps, and nobody
// plays a suspended game; the heartbeat's timer runs on it too.
using PlayInstant = std::chrono::steady_clock::time_point;
PlayInstant play_instant();

// Whole seconds of play time from `since` until now.
std::uint64_t played_seconds_since(PlayInstant since);

// The real time that `play_time` of the play clock takes to pass (at least 1 ms).
std::chrono::milliseconds real_duration(std::chrono::milliseconds play_time);

}  // namespace kestova
