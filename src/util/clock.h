#pragma once

#include <chrono>
#include <cstdint>

namespace kestova {

// Seconds since 1970 in UTC; 0 for a clock set before 1970.
std::uint64_t unix_seconds_now();
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);

}  // namespace kestova
