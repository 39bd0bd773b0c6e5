#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "api/governor.h"
#include "base/diag.h"

namespace kestova {
namespace {

// The throttle state lives for the whole process, so its cases run in order in one test.
TEST(Governor, BucketConcurrencyAndCooldown) {
    std::uint64_t refusals = throttle_refusals();

    // Sixteen under way: the 17th is refused for concurrency without using a token.
    std::vector<GovernorSlot> held;
    for (int i = 0; i < 16; ++i) {
        auto slot = governor_admit();
        ASSERT_TRUE(slot.ok());
        held.push_back(std::move(slot.value()));
    }
    auto seventeenth = governor_admit();
    ASSERT_FALSE(seventeenth.ok());
    EXPECT_EQ(seventeenth.error(), RefusalReason::Concurrency);
    EXPECT_EQ(in_flight_requests(), 16u);
    held.pop_back();
    EXPECT_TRUE(governor_admit().ok());
    held.clear();
    EXPECT_EQ(in_flight_requests(), 0u);

    // 17 tokens used; the rest of the 60 drain one after another, then the bucket is empty.
    int admitted = 0;
    while (governor_admit().ok()) {
        ++admitted;
        ASSERT_LT(admitted, 100);
    }
    EXPECT_GE(admitted, 43);
    EXPECT_LE(admitted, 50);  // a little refill while the loop ran
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(governor_admit().ok());
    EXPECT_TRUE(governor_admit().ok());
    EXPECT_EQ(throttle_refusals(), refusals + 2);

    // Cool-down: 5 s by default, only ever lengthened, one event per start.
    EXPECT_FALSE(cooldown_active());
    auto events_before = DiagLog::instance().recent_events().size();
    note_server_backoff(std::nullopt);
    EXPECT_TRUE(cooldown_active());
    EXPECT_GE(cooldown_remaining_secs(), 4u);
    EXPECT_LE(cooldown_remaining_secs(), 5u);
    note_server_backoff(2);
    EXPECT_GE(cooldown_remaining_secs(), 4u) << "a shorter cool-down never shortens it";
    note_server_backoff(120);
    EXPECT_GE(cooldown_remaining_secs(), 59u);
    EXPECT_LE(cooldown_remaining_secs(), 60u);
    auto events = DiagLog::instance().recent_events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back().kind, EventKind::throttle_tripped);
    EXPECT_EQ(events.back().context["source"], "server");
    EXPECT_GE(events.back().context["retryAfterSeconds"], 4);
}

}  // namespace
}  // namespace kestova
