#pragma once

#include <chrono>
#include <cstdint>

// The clock of play records, heartbeats and the game-wait limit: the system clock, which
// development builds may move ahead and speed up.
namespace kestova {

// Whole Unix seconds; 0 for a clock before 1970.
std::uint64_t play_now();

// The real time that `play_time` of the play clock takes to pass (at least 1 ms).
std::chrono::milliseconds real_duration(std::chrono::milliseconds play_time);

}  // namespace kestova
