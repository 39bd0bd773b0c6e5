/*
 * Checks the diagnostic log. Each recorded event is printed to stderr and put into two rings, a
 * recent one of 300 entries and an outbox of 120 that is emptied in batches. A repeat of a ring's
 * newest entry raises its count instead of adding an entry. The functions ending in _at take the
 * time as an argument, so the tests need no waiting. Stderr is captured around the recording,
 * mostly just to keep the test output quiet.
 */
#include "base/diag.h"

#include <gtest/gtest.h>

#include <sstream>

#include "util/utf8.h"

namespace kestova {
namespace {

// One call to the recorder: the input side of a coalescing case.
struct Occurrence {
    EventKind kind;
    std::string message;
    std::uint64_t at;
};

// What a ring should hold afterwards; at is the time of the last occurrence folded in, not of the
// first.
struct Entry {
    EventKind kind;
    std::string message;
    std::uint32_t repeats;
    std::uint64_t at;
};

struct CoalescingCase {
    const char* name;
    std::vector<Occurrence> recorded;
    std::vector<Entry> expected;
};

constexpr auto kStarted = EventKind::client_started;
constexpr auto kThrottle = EventKind::throttle_tripped;

TEST(DiagLog, CoalescesRepeatsOfTheNewestEntryWithinSixtySeconds) {
    // Two events fold if kind and message match, the ring's newest entry is the one matched, and
    // at most 60 seconds have passed: 1060 folds into 1000, 1061 does not. A clock set back also
    // folds, and the entry then takes the earlier time, 900. Each fold moves the time on, so the
    // window slides: 1150 is 150 seconds after the first event but only 50 after 1100, and all
    // four become one entry.
    const std::vector<CoalescingCase> cases = {
        {"three identical",
         {{kThrottle, "m", 1000}, {kThrottle, "m", 1010}, {kThrottle, "m", 1020}},
         {{kThrottle, "m", 3, 1020}}},
        {"same message under two kinds",
         {{kThrottle, "m", 1000}, {kStarted, "m", 1000}},
         {{kThrottle, "m", 1, 1000}, {kStarted, "m", 1, 1000}}},
        {"different message",
         {{kThrottle, "a", 1000}, {kThrottle, "b", 1000}},
         {{kThrottle, "a", 1, 1000}, {kThrottle, "b", 1, 1000}}},
        {"61 seconds later",
         {{kThrottle, "m", 1000}, {kThrottle, "m", 1061}},
         {{kThrottle, "m", 1, 1000}, {kThrottle, "m", 1, 1061}}},
        {"exactly 60 seconds later",
         {{kThrottle, "m", 1000}, {kThrottle, "m", 1060}},
         {{kThrottle, "m", 2, 1060}}},
        {"clock set back",
         {{kThrottle, "m", 1000}, {kThrottle, "m", 900}},
         {{kThrottle, "m", 2, 900}}},
        {"only the newest entry coalesces",
         {{kThrottle, "a", 1000}, {kThrottle, "b", 1000}, {kThrottle, "a", 1000}},
         {{kThrottle, "a", 1, 1000}, {kThrottle, "b", 1, 1000}, {kThrottle, "a", 1, 1000}}},
        {"the window slides",
         {{kThrottle, "m", 1000},
          {kThrottle, "m", 1050},
          {kThrottle, "m", 1100},
          {kThrottle, "m", 1150}},
         {{kThrottle, "m", 4, 1150}}},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        // A new log for each case, since a leftover newest entry could fold with the next case's
        // first event.
        DiagLog log;
        for (const auto& occurrence : c.recorded) {
            record_event_at(log, occurrence.kind, occurrence.message, Json::object(),
                            occurrence.at);
        }
        // With nothing taken or cleared, both rings must agree; each does its own folding.
        for (const auto& ring : {log.recent_events(), log.outbox_events()}) {
            ASSERT_EQ(ring.size(), c.expected.size()) << c.name;
            for (std::size_t i = 0; i < ring.size(); ++i) {
                EXPECT_EQ(ring[i].kind, c.expected[i].kind) << c.name;
                EXPECT_EQ(ring[i].message, c.expected[i].message) << c.name;
                EXPECT_EQ(ring[i].repeats, c.expected[i].repeats) << c.name;
                EXPECT_EQ(ring[i].at, c.expected[i].at) << c.name;
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(DiagLog, ARepeatKeepsTheFirstSeverityAndContext) {
    DiagLog log;
    testing::internal::CaptureStderr();
    // Severity is no part of the match, so the critical event folds into the warning and its
    // severity and context are dropped. Only the count and the time move on.
    record_event_as_at(log, kThrottle, Severity::warning, "m", Json{{"n", 1}}, 10);
    record_event_as_at(log, kThrottle, Severity::critical, "m", Json{{"n", 2}}, 20);
    testing::internal::GetCapturedStderr();
    auto recent = log.recent_events();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].severity, Severity::warning);
    EXPECT_EQ(recent[0].context, (Json{{"n", 1}}));
    EXPECT_EQ(recent[0].repeats, 2u);
}

TEST(DiagLog, RingsEvictTheirOldestEntries) {
    DiagLog log;
    testing::internal::CaptureStderr();
    // Distinct messages prevent folding, so 301 events make 301 entries. The recent ring drops
    // event 1 and starts at event 2; the outbox keeps the last 120, so it starts at 301 - 120 + 1
    // = 182.
    for (int i = 1; i <= 301; ++i) {
        record_event_at(log, kStarted, "event " + std::to_string(i), nullptr, 1000);
    }
    testing::internal::GetCapturedStderr();
    auto recent = log.recent_events();
    auto outbox = log.outbox_events();
    ASSERT_EQ(recent.size(), 300u);
    EXPECT_EQ(recent.front().message, "event 2");
    EXPECT_EQ(recent.back().message, "event 301");
    ASSERT_EQ(outbox.size(), 120u);
    EXPECT_EQ(outbox.front().message, "event 182");
}

TEST(DiagLog, OutboxTakeRecentLinesAndClear) {
    DiagLog log;
    testing::internal::CaptureStderr();
    // 100 entries stay below the outbox limit of 120, so nothing is evicted before the takes.
    for (int i = 1; i <= 100; ++i) {
        record_event_at(log, kStarted, "e" + std::to_string(i), nullptr, 1000);
    }
    // Taking removes the oldest entries first, up to the number asked for: 40, 40, the remaining
    // 20, then none.
    auto first = log.take_outbox(40);
    auto second = log.take_outbox(40);
    auto third = log.take_outbox(40);
    EXPECT_TRUE(log.take_outbox(40).empty());
    ASSERT_EQ(first.size(), 40u);
    ASSERT_EQ(second.size(), 40u);
    ASSERT_EQ(third.size(), 20u);
    EXPECT_EQ(first.front().message, "e1");
    EXPECT_EQ(second.front().message, "e41");
    EXPECT_EQ(third.back().message, "e100");

    // After the take a repeat is a new outbox entry while `recent` raises its count.
    record_event_at(log, kStarted, "e100", nullptr, 1001);
    auto outbox = log.outbox_events();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].repeats, 1u);
    EXPECT_EQ(log.recent_events().back().repeats, 2u);

    // The two newest lines come back oldest first, and the count appears only when it is above 1.
    EXPECT_EQ(log.recent_lines(2), (std::vector<std::string>{"[info] client_started — e99",
                                                             "[info] client_started — e100 (x2)"}));
    EXPECT_TRUE(log.recent_lines(0).empty());
    // Asking for more lines than there are gives all of them; the repeated e100 still counts as
    // one.
    EXPECT_EQ(log.recent_lines(10000).size(), 100u);

    log.clear_recent();
    EXPECT_TRUE(log.recent_lines(200).empty());
    // Clearing the recent ring leaves the outbox alone, so the e100 recorded after the takes is
    // still waiting there.
    EXPECT_EQ(log.outbox_events().size(), 1u);
    record_event_at(log, kStarted, "after", nullptr, 1002);
    EXPECT_EQ(log.recent_lines(200), (std::vector<std::string>{"[info] client_started — after"}));
    testing::internal::GetCapturedStderr();
}

TEST(DiagLog, FormatsTheTextForm) {
    struct Case {
        ClientEvent event;
        std::string line;
    };
    // A null context leaves no trace in the line, while an empty object or array is printed as {}
    // or []. Object keys come out sorted, so retryAfterSeconds stands before source although it
    // was given second.
    const std::vector<Case> cases = {
        {{kThrottle, Severity::warning, "server asked this client to back off",
          Json{{"source", "server"}, {"retryAfterSeconds", 60}}, 5, 3},
         "[warning] throttle_tripped — server asked this client to back off (x3) "
         "{\"retryAfterSeconds\":60,\"source\":\"server\"}"},
        {{kStarted, Severity::info, "launcher started", nullptr, 5, 1},
         "[info] client_started — launcher started"},
        {{EventKind::deploy_failed, Severity::error, "x", Json::object(), 5, 2},
         "[error] deploy_failed — x (x2) {}"},
        {{EventKind::script_install, Severity::critical, "y", Json::array(), 5, 1},
         "[critical] script_install — y []"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_event_line(c.event), c.line);
    }
}

TEST(DiagLog, PrintsEveryOccurrenceWithoutARepeatCount) {
    DiagLog log;
    testing::internal::CaptureStderr();
    // The three events lie within the 60-second window and fold in the rings, yet each one is
    // printed as it occurs. The printed line therefore carries no count, while the stored one ends
    // up with x3.
    for (std::uint64_t at : {100, 110, 120}) {
        record_event_as_at(log, kThrottle, Severity::warning, "backing off", Json{{"s", 1}}, at);
    }
    std::string printed = testing::internal::GetCapturedStderr();
    const std::string line = "[diag] [warning] throttle_tripped — backing off {\"s\":1}\n";
    EXPECT_EQ(printed, line + line + line);
    EXPECT_EQ(
        log.recent_lines(1),
        (std::vector<std::string>{"[warning] throttle_tripped — backing off (x3) {\"s\":1}"}));
}

TEST(DiagLog, RecordEventCutsLongMessagesOnACharacterBoundary) {
    const std::string two_byte = "\u0641";  // one Persian letter, two bytes
    struct Case {
        const char* name;
        std::string message;
        std::size_t kept_bytes;
    };
    // The limit is 400 bytes, but a character is not split. With 399 letters before it, the
    // two-byte character fills bytes 400 and 401, so the cut moves back to 399. The 1000-byte text
    // is cut at exactly 400, which is 200 whole characters.
    const std::vector<Case> cases = {
        {"exactly 400 bytes", std::string(400, 'a'), 400},
        {"two-byte character at 401-402", std::string(400, 'a') + two_byte, 400},
        {"two-byte character at 400-401", std::string(399, 'a') + two_byte + "b", 399},
        {"1000 bytes of two-byte characters",
         [&] {
             std::string text;
             for (int i = 0; i < 500; ++i)
                 text += two_byte;
             return text;
         }(),
         400},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        DiagLog log;
        record_event_at(log, EventKind::deploy_failed, c.message, nullptr, 1);
        auto stored = log.recent_events().at(0).message;
        EXPECT_EQ(stored.size(), c.kept_bytes) << c.name;
        // The stored text must be a plain prefix of the message, with no mark added where it was
        // cut.
        EXPECT_EQ(stored, c.message.substr(0, c.kept_bytes)) << c.name;
        EXPECT_TRUE(is_valid_utf8(stored)) << c.name;
    }
    DiagLog log;
    // The cut belongs to record_event_at: the variant that takes a severity stores all 1000 bytes.
    record_event_as_at(log, EventKind::deploy_failed, Severity::error, std::string(1000, 'z'),
                       nullptr, 1);
    EXPECT_EQ(log.recent_events().at(0).message.size(), 1000u);
    testing::internal::GetCapturedStderr();
}

TEST(DiagLog, RecordingNowUsesTheDefaultSeverity) {
    struct Case {
        EventKind kind;
        Severity severity;
    };
    // The severity follows from the kind when the caller gives none: the three failures are
    // errors, a repaired vault and a tripped throttle are warnings, and the other kinds listed are
    // info.
    const std::vector<Case> cases = {
        {EventKind::client_started, Severity::info},
        {EventKind::deploy_failed, Severity::error},
        {EventKind::restore_failed, Severity::error},
        {EventKind::launch_failed, Severity::error},
        {EventKind::recovery_ran, Severity::info},
        {EventKind::vault_repaired, Severity::warning},
        {EventKind::throttle_tripped, Severity::warning},
        {EventKind::patch_installed, Severity::info},
        {EventKind::patch_removed, Severity::info},
        {EventKind::script_install, Severity::info},
    };
    DiagLog log;
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        // The kind changes on each pass, so nothing folds and back() is the event just recorded.
        record_event(log, c.kind, std::string("default for ") + event_kind_name(c.kind),
                     Json::object());
        auto recent = log.recent_events();
        ASSERT_FALSE(recent.empty());
        EXPECT_EQ(recent.back().severity, c.severity) << event_kind_name(c.kind);
        // This call reads the real clock, so only a lower bound can be checked; it also shows that
        // the time is in seconds, counted from the Unix epoch.
        EXPECT_GT(recent.back().at, 1600000000u);
    }
    testing::internal::GetCapturedStderr();
}

TEST(DiagLog, EventJsonHasTheUploadForm) {
    ClientEvent event{
        kStarted, Severity::info, "launcher started", Json{{"version", "0.9.8"}}, 1700000000, 1};
    // The upload form names the kind "event" and writes the count even when it is 1, unlike the
    // text form. The keys are sorted, which makes the whole string comparable.
    EXPECT_EQ(dump_compact(event_json(event)),
              "{\"at\":1700000000,\"context\":{\"version\":\"0.9.8\"},\"event\":\"client_started\","
              "\"message\":\"launcher started\",\"repeats\":1,\"severity\":\"info\"}");
}

}  // namespace
}  // namespace kestova
