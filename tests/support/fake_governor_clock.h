#pragma once

#include <chrono>

#include "api/governor.h"

namespace kestova::testing {

// Runs the request governor by a clock that moves only when the test moves it; the real clock
// comes back when this ends.
class FakeGovernorClock {
public:
    FakeGovernorClock() {
        set_governor_clock([this] { return now_; });
    }
    ~FakeGovernorClock() { set_governor_clock(nullptr); }
    FakeGovernorClock(const FakeGovernorClock&) = delete;
    FakeGovernorClock& operator=(const FakeGovernorClock&) = delete;

    void advance(std::chrono::milliseconds by) { now_ += by; }

private:
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

}  // namespace kestova::testing
