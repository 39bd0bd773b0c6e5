#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/dev_seams.h"

// The clocks of play time. Records carry wall-clock Unix seconds, which the user or the network
// may step at any moment; how long a game ran is counted on the monotonic clock, which never
// steps. Development builds may move the wall clock ahead or step it, and speed both up.
namespace kestova {

class Env;

// CLOCK_MONOTONIC (not CLOCK_BOOTTIME): it stands still while the machine sleeps, and nobody
// plays a suspended game; the heartbeat's timer runs on it too.
using PlayInstant = std::chrono::steady_clock::time_point;
PlayInstant play_instant();

// The play module's clock, built once from the development seams; without seams, the system's.
class PlayClock {
public:
    PlayClock() = default;
    // The step file of the seams is read through `env`.
    PlayClock(const DevSeams& seams, const Env& env);

    // Whole Unix seconds; 0 for a clock before 1970.
    std::uint64_t now() const;

    // Whole seconds of play time from `since` until now.
    std::uint64_t played_seconds_since(PlayInstant since) const;

    // The real time that `play_time` of the play clock takes to pass (at least 1 ms).
    std::chrono::milliseconds real_duration(std::chrono::milliseconds play_time) const;

private:
    // The whole seconds the step file holds; 0 when it is missing or holds anything else.
    double wall_step_seconds() const;

    // system clock + offset + step + (rate - 1) x seconds since the clock was built.
    std::chrono::steady_clock::time_point built_ = std::chrono::steady_clock::now();
    std::int64_t offset_seconds_ = 0;
    double rate_ = 1.0;
    std::optional<std::filesystem::path> step_file_;
    const Env* env_ = nullptr;  // set with the step file
};

}  // namespace kestova
