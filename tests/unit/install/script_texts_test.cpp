/*
 * Pins the texts and diagnostic events that follow from a script run, using hand-built outcomes so
 * that no process starts. An outcome yields a message and a log excerpt, and record_script_run
 * puts both into one event on a DiagLog and returns success or a failure with its text. The final
 * test picks the install script and the asset targets from a list of placed files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diag.h"
#include "install/script.h"

namespace kestova {
namespace {

// Puts the two deciding values first and lets the texts default to empty; ScriptOutcome itself
// takes the texts first.
ScriptOutcome outcome(std::optional<int> exit_code, bool timed_out, std::string out = {},
                      std::string err = {}) {
    return ScriptOutcome{std::move(out), std::move(err), exit_code, timed_out};
}

// The order of the conditions matters: a timeout wins even over exit code 0, then comes a missing
// exit code, then 0, and any other code is printed as a signed number.
TEST(ScriptOutcomeMessage, FirstMatchingRow) {
    struct Case {
        ScriptOutcome outcome;
        std::string text;
    } cases[] = {
        {outcome(std::nullopt, true),
         "اسکریپت نصب در مهلت 15 دقیقه‌ای تمام نشد."},
        {outcome(0, true),
         "اسکریپت نصب در مهلت 15 دقیقه‌ای تمام نشد."},
        {outcome(std::nullopt, false),
         "اسکریپت نصب به‌صورت غیرمنتظره متوقف شد."},
        {outcome(0, false), "اسکریپت نصب با موفقیت اجرا شد."},
        {outcome(3, false), "اسکریپت نصب با کد خطای 3 پایان یافت."},
        {outcome(-1073741510, false), "اسکریپت نصب با کد خطای -1073741510 پایان یافت."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(script_outcome_message(c.outcome), c.text);
}

TEST(ScriptLogExcerpt, TrimsJoinsAndKeepsTheEnd) {
    // The streams are joined by one newline. The newline and space at the start of stderr are kept
    // while its tail is trimmed, which gives two newlines and a space in the middle. An empty
    // stream adds no joining newline.
    EXPECT_EQ(script_log_excerpt(outcome(0, false, "  out \n\n", "\n err\t\n")), "out\n\n err");
    EXPECT_EQ(script_log_excerpt(outcome(0, false, "", "only err\n")), "only err");
    EXPECT_EQ(script_log_excerpt(outcome(0, false, "only out", "")), "only out");
    EXPECT_EQ(script_log_excerpt(outcome(0, false, "", "")), "");

    // Exactly 1200 bytes is the most that passes uncut and without an ellipsis.
    std::string exact(1200, 'x');
    EXPECT_EQ(script_log_excerpt(outcome(0, false, exact, "")), exact);

    // 1201 bytes whose last 1200 begin inside the two-byte "ش".
    std::string wide = "ش" + std::string(1199, 'y');
    ASSERT_EQ(wide.size(), 1201u);
    // The cut moves forward to the next whole character, so the split letter is dropped entirely
    // and 1199 bytes remain after the ellipsis.
    EXPECT_EQ(script_log_excerpt(outcome(0, false, wide, "")), "…" + std::string(1199, 'y'));

    std::string long_log = std::string(5000, 'a') + "END";
    auto cut = script_log_excerpt(outcome(1, false, long_log, ""));
    // Of 5003 bytes the last 1200 are kept, 1197 times "a" and then "END". The ellipsis comes on
    // top of that limit.
    EXPECT_EQ(cut, "…" + long_log.substr(long_log.size() - 1200));
}

TEST(ScriptProblems, JoinedAndSuffixed) {
    EXPECT_EQ(join_problems({}), "");
    EXPECT_EQ(join_problems({"a: x", "b: y"}), "a: x | b: y");
    // No problems give an empty suffix, so it can be appended to a message without a check.
    EXPECT_EQ(rollback_problem_suffix({}), "");
    EXPECT_EQ(rollback_problem_suffix({"a: x", "b: y"}), " — بازگردانی ناقص: a: x | b: y");
    EXPECT_EQ(script_not_in_package_text("setup/install.bat"),
              "اسکریپت نصب «setup/install.bat» در بسته یافت نشد.");
}

TEST(ScriptFlowTexts, ByteForByte) {
    // These constants are C strings, so the STREQ form is needed to compare their characters and
    // not their addresses.
    EXPECT_STREQ(
        kScriptPackageWithoutScriptText,
        "این بسته به‌صورت اسکریپتی تعریف شده اما اسکریپت نصبی ندارد.");
    EXPECT_STREQ(kScriptTaskFailedText, "خطای داخلی در اجرای اسکریپت نصب.");
    EXPECT_STREQ(kStagingTaskFailedText,
                 "خطای داخلی در پاک‌سازی فایل‌های نصب.");
    EXPECT_STREQ(kScriptRunningMessage,
                 "در حال اعمال تغییرات روی فایل‌های بازی…");
    EXPECT_STREQ(kStagingCleanupMessage,
                 "در حال پاک‌سازی فایل‌های موقت نصب…");
    EXPECT_STREQ(kScriptProgressStage, "script");
}

// Expects a single event, so a test that records several times has to clear the log in between. An
// empty log fails the check but returns a blank event, since back() on an empty list is undefined.
ClientEvent only_event(const DiagLog& log) {
    auto events = log.recent_events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? ClientEvent{} : events.back();
}

// The failure answer, "" for a run that counts as a success.
std::string failure_answer(const Status<ScriptFailure>& recorded) {
    return recorded ? std::string() : script_failure_text(recorded.error());
}

TEST(RecordScriptRun, EventsAndAnswers) {
    DiagLog log;
    EXPECT_EQ(failure_answer(record_script_run(log, 7, -3, outcome(0, false, "ok\n", ""))), "");
    auto success = only_event(log);
    EXPECT_EQ(success.kind, EventKind::script_install);
    EXPECT_EQ(success.severity, Severity::info);
    EXPECT_EQ(success.message, "اسکریپت نصب با موفقیت اجرا شد.");
    // Keys come out in alphabetical order. A success carries the excerpt, here "ok" without its
    // newline, but neither exit code nor timeout flag.
    EXPECT_EQ(dump_compact(success.context), R"({"gameId":7,"log":"ok","packageId":-3})");

    log.clear_recent();
    EXPECT_EQ(failure_answer(record_script_run(log, 7, 9, outcome(3, false, "", "bad"))),
              "اسکریپت نصب با کد خطای 3 پایان یافت.");
    auto failed = only_event(log);
    EXPECT_EQ(failed.kind, EventKind::deploy_failed);
    EXPECT_EQ(failed.severity, Severity::error);
    // A failed run adds both exitCode and timedOut to the context.
    EXPECT_EQ(dump_compact(failed.context),
              R"({"exitCode":3,"gameId":7,"log":"bad","packageId":9,"timedOut":false})");

    log.clear_recent();
    EXPECT_EQ(failure_answer(record_script_run(log, 7, 9, outcome(std::nullopt, true))),
              "اسکریپت نصب در مهلت 15 دقیقه‌ای تمام نشد.");
    // A missing exit code is written as null and an empty log as "", so the keys are the same for
    // each failure of a script that did start.
    EXPECT_EQ(dump_compact(only_event(log).context),
              R"({"exitCode":null,"gameId":7,"log":"","packageId":9,"timedOut":true})");

    log.clear_recent();
    // A script that never started has no outcome, so the context holds just the two ids. The
    // returned answer and the event wrap the same error text in different words, Persian for one
    // and English for the other.
    ScriptRun missing = fail(ScriptError::missing("/g/install.cmd"));
    EXPECT_EQ(failure_answer(record_script_run(log, 7, 9, missing)),
              "اجرای اسکریپت نصب ممکن نبود: the install script is missing at /g/install.cmd");
    auto not_started = only_event(log);
    EXPECT_EQ(not_started.kind, EventKind::deploy_failed);
    EXPECT_EQ(not_started.message,
              "install script could not start: the install script is missing at /g/install.cmd");
    EXPECT_EQ(dump_compact(not_started.context), R"({"gameId":7,"packageId":9})");
}

TEST(RecordStagingProblems, ErrorEventWithTheLines) {
    DiagLog log;
    record_staging_problems(log, 7, 9, {"a: x", "b: y"});
    auto event = only_event(log);
    EXPECT_EQ(event.kind, EventKind::deploy_failed);
    EXPECT_EQ(event.severity, Severity::error);
    EXPECT_EQ(event.message, "install script staging files could not be fully removed");
    // The problems stay separate items of an array here, instead of being joined with bars as in
    // the message texts.
    EXPECT_EQ(dump_compact(event.context),
              R"({"gameId":7,"packageId":9,"problems":["a: x","b: y"]})");
}

}  // namespace
}  // namespace kestova

namespace kestova {
namespace {

TEST(LocateInstallScript, MatchesEitherSeparatorOutsideTheModFolderFirstWins) {
    // The first row matches by name but lies in the mod folder, so it must be passed over. The
    // third and fourth both match once separators are treated alike, and the earlier one wins.
    std::vector<PlacedFile> files = {
        {"mod", "setup/install.bat", false, "/mod/setup/install.bat"},
        {"main", "data\\a.pak", true, "/game/data/a.pak"},
        {"main", "setup\\install.bat", false, "/game/setup/install.bat"},
        {"main", "setup/install.bat", false, "/game/second/install.bat"},
    };
    EXPECT_EQ(locate_install_script(files, "setup/install.bat"), "/game/setup/install.bat");
    // The requested name may use either separator too, not just the listed files.
    EXPECT_EQ(locate_install_script(files, "setup\\install.bat"), "/game/setup/install.bat");
    EXPECT_EQ(locate_install_script(files, "Setup/install.bat"), std::nullopt) << "byte for byte";
    EXPECT_EQ(locate_install_script({files[0]}, "setup/install.bat"), std::nullopt);
    // The one row outside the mod folder whose flag is true supplies the single target; both
    // scripts in the main folder stay out of the set.
    EXPECT_EQ(script_asset_targets(files), (std::set<std::filesystem::path>{"/game/data/a.pak"}));
    EXPECT_TRUE(script_asset_targets({files[0]}).empty());
}

}  // namespace
}  // namespace kestova
