/*
 * Captures the standard streams to check that console lines stay whole under many threads and that
 * a caught exception is reported with its message.
 */
#include "util/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestova {
namespace {

TEST(Console, LinesFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // The thread number has one digit, so every line is 309 characters long and a mixed or
            // broken line shows up in its length or its tail.
            const std::string line = "thread " + std::to_string(t) + " " + std::string(300, 'x');
            for (int i = 0; i < kLines; ++i)
                console_out(line);
        });
    }
    // All threads must end before the captured text is taken.
    for (auto& thread : threads)
        thread.join();
    std::istringstream printed(testing::internal::GetCapturedStdout());
    int count = 0;
    for (std::string line; std::getline(printed, line); ++count) {
        ASSERT_EQ(line.size(), std::string("thread 0 ").size() + 300) << line;
        ASSERT_EQ(line.substr(line.size() - 300), std::string(300, 'x'));
    }
    // 8 * 200 = 1600 lines, so none was lost or joined to another.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Console, ACaughtExceptionIsPrintedWithWhatItSays) {
    struct Case {
        std::function<void()> thrower;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("disk on fire"); }, "[test] a job threw: disk on fire\n"},
        {[] { throw 7; }, "[test] a job threw: an exception of unknown type\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        try {
            c.thrower();
        } catch (...) {
            // Gets only the label, so it has to be called inside the catch block, while the
            // exception is still current.
            console_err_caught("[test] a job threw");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
}  // namespace kestova
