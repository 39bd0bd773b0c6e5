/*
 * Checks when a full health check falls due, as a table of cases, and the exact JSON that
 * startup_report builds from a ModuleContext. The second test asks with a context as constructed,
 * then fills in notes and hooks and asks again, so each answer shows which input moved which key.
 */
#include "core/startup_report.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(StartupReportTest, HealthCheckDueRules) {
    const std::uint64_t now = 2'000'000'000;
    struct Case {
        bool recovery;
        StoreHealth health;
        std::uint64_t now;
        bool due;
    };
    // The limit is exclusive: an age of 1209600 is not yet due, 1209601 is. A recovery or a
    // needs_verify mark makes the check due even at an age of 10.
    const Case cases[] = {
        {false, {now - 1209600, false}, now, false},
        {false, {now - 1209601, false}, now, true},
        {false, {now - 10, false}, now, false},
        {true, {now - 10, false}, now, true},
        {false, {now - 10, true}, now, true},
        {false, {0, false}, now, true},           // never verified (also a missing health.json)
        {false, {now + 500, false}, now, false},  // verified "in the future": age 0
        {false, {now - 10, false}, 0, false},     // clock before 1970
    };
    for (const Case& c : cases) {
        EXPECT_EQ(health_check_due(c.recovery, c.health, c.now), c.due)
            << c.recovery << " " << c.health.last_full_verify << " " << c.health.needs_verify;
    }
}

TEST(StartupReportTest, AnswersItsThreeKeysInOrder) {
    ModuleContext context;
    EXPECT_EQ(dump_compact(startup_report(context, 100)),
              R"({"recovery":[],"pending_journals":0,"health_check_due":true})");

    context.state->recovery_notes =
        std::make_shared<RecoveryNotes>(std::vector<std::string>{"یک", "دو"});
    context.hooks.count_pending_journals = [] { return std::size_t{2}; };
    // Verified at 90 and asked at 100, the age is only 10, so the true below comes from the
    // recovery notes alone. Once they are cleared the same health answers false.
    context.hooks.load_health = [] { return StoreHealth{90, false}; };
    EXPECT_EQ(dump_compact(startup_report(context, 100)),
              R"({"recovery":["یک","دو"],"pending_journals":2,"health_check_due":true})");
    context.state->recovery_notes->clear();
    EXPECT_EQ(dump_compact(startup_report(context, 100)),
              R"({"recovery":[],"pending_journals":2,"health_check_due":false})");
}

}  // namespace
}  // namespace kestova
