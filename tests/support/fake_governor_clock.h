#pragma once

#include <atomic>
#include <chrono>

#include "api/governor.h"

namespace kestova::testing {

// Runs the request governor by a clock that moves only when the test moves it; the real clock
// comes back when this ends.
class FakeGovernorClock {
public:
    FakeGovernorClock() {
        set_governor_clock([this] { return now_.load(); });
    }
    ~FakeGovernorClock() { set_governor_clock(nullptr); }
    FakeGovernorClock(const FakeGovernorClock&) = delete;
    FakeGovernorClock& operator=(const FakeGovernorClock&) = delete;

    // Requests on other threads read the clock while the test moves it.
    void advance(std::chrono::milliseconds by) { now_.store(now_.load() + by); }

private:
    std::atomic<std::chrono::steady_clock::time_point> now_{
        std::chrono::steady_clock::time_point(std::chrono::hours(1))};
};

}  // namespace kestova::testing
