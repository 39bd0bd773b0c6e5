/*
 * Exercises the request governor against a fake clock: 16 requests may be under way at once, a
 * bucket of 60 tokens refills at two a second, and the server can ask for a cool-down. That state
 * is reached through free functions and so is shared between tests. Each test therefore sets up a
 * FakeGovernorClock before it admits anything, which gives it a full bucket and no cool-down.
 */
#include "api/governor.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/diag.h"
#include "support/fake_governor_clock.h"

namespace kestova {
namespace {

using namespace std::chrono_literals;

// How many requests are admitted one after another before the first refusal, which must be
// for the rate.
int admitted_until_refused() {
    // The slot dies at the end of each pass, so this loop holds one request at most and measures
    // the bucket, not the concurrency limit.
    int admitted = 0;
    for (;;) {
        auto slot = governor_admit();
        if (!slot.ok()) {
            EXPECT_EQ(slot.error(), RefusalReason::LocalRate);
            return admitted;
        }
        // Ends the loop if no refusal comes; the 101 returned then fails the caller's comparison.
        if (++admitted > 100)
            return admitted;
    }
}

TEST(Governor, SixteenUnderWayRefuseTheSeventeenthForConcurrency) {
    testing::FakeGovernorClock clock;
    // The count may include refusals from earlier tests, so only its growth is compared.
    const std::uint64_t refusals = throttle_refusals();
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
    EXPECT_EQ(throttle_refusals(), refusals + 1);
    held.pop_back();
    EXPECT_TRUE(governor_admit().ok());
    held.clear();
    EXPECT_EQ(in_flight_requests(), 0u);
    // The 16 held slots and the one admitted after pop_back spent 17 tokens. Had the refused
    // seventeenth spent one too, 42 would be left, not 43.
    EXPECT_EQ(admitted_until_refused(), 60 - 17) << "the refusal took no token";
}

TEST(Governor, TheBucketHoldsSixtyAndRefillsTwoASecond) {
    testing::FakeGovernorClock clock;
    const std::uint64_t refusals = throttle_refusals();
    EXPECT_EQ(admitted_until_refused(), 60);
    clock.advance(250ms);
    EXPECT_EQ(admitted_until_refused(), 0) << "half a token";
    clock.advance(250ms);
    EXPECT_EQ(admitted_until_refused(), 1);
    clock.advance(1s);
    EXPECT_EQ(admitted_until_refused(), 2);
    clock.advance(1h);
    EXPECT_EQ(admitted_until_refused(), 60) << "the bucket never holds more than 60";
    // Each of the five admitted_until_refused calls ends in one refusal, the one that admitted
    // nothing included.
    EXPECT_EQ(throttle_refusals(), refusals + 5);
}

TEST(Governor, TheServerCooldownOnlyLengthensAndReportsEachStart) {
    testing::FakeGovernorClock clock;
    DiagLog log;
    EXPECT_FALSE(cooldown_active());
    note_server_backoff(std::nullopt, log);
    EXPECT_TRUE(cooldown_active());
    EXPECT_EQ(cooldown_remaining_secs(), 5u) << "5 s without a number";
    note_server_backoff(2, log);
    EXPECT_EQ(cooldown_remaining_secs(), 5u) << "a shorter cool-down never shortens it";
    // 5 s less 4.001 s leaves 0.999 s, reported as 1. The next 999 ms reach exactly 5 s, where the
    // cool-down is already over.
    clock.advance(4001ms);
    EXPECT_EQ(cooldown_remaining_secs(), 1u) << "rounded up";
    clock.advance(999ms);
    EXPECT_FALSE(cooldown_active());
    EXPECT_EQ(cooldown_remaining_secs(), 0u);

    note_server_backoff(120, log);
    EXPECT_EQ(cooldown_remaining_secs(), 60u) << "at most 60 s";
    note_server_backoff(30, log);
    EXPECT_EQ(cooldown_remaining_secs(), 60u);
    // One event per start; the log folds the second into the first.
    auto events = log.recent_events();
    // The starts are the call without a number and the 120 that came after expiry; 2 and 30
    // arrived during a running cool-down. The folded entry keeps the first start's context, hence
    // 5 and not 60.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.back().kind, EventKind::throttle_tripped);
    EXPECT_EQ(events.back().context["source"], "server");
    EXPECT_EQ(events.back().context["retryAfterSeconds"], 5);
    EXPECT_EQ(events.back().repeats, 2u);
}

TEST(Governor, SettingTheClockStartsAFullBucketWithoutCooldown) {
    DiagLog log;
    {
        testing::FakeGovernorClock clock;
        EXPECT_EQ(admitted_until_refused(), 60);
        note_server_backoff(60, log);
    }
    EXPECT_FALSE(cooldown_active()) << "the old clock's cool-down went with it";
    testing::FakeGovernorClock again;
    EXPECT_EQ(admitted_until_refused(), 60);
}

}  // namespace
}  // namespace kestova
