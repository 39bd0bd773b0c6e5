#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kestova::testing {

// Waits until `done` holds; false once `limit` has passed without it. The default is generous:
// a loaded machine runs many times slower than an idle one, and a passing test never waits it.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kestova::testing
