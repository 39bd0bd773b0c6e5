/*
 * Checks the conversion of system times to unsigned seconds since 1970.
 */
#include "util/clock.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(UnixSeconds, CountsFrom1970AndIsZeroBefore) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(1700000000))), 1700000000u);
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(0))), 0u);
    // A day before 1970 gives 0, where a plain cast would wrap to a huge number.
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-86400))), 0u);
    EXPECT_GT(unix_seconds_now(), 1700000000u);
}

}  // namespace
}  // namespace kestova
