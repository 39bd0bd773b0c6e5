/*
 * Tests what check_for_update answers and which update events reach the fake server. Commands are
 * sent as JSON lines to a driver from start(), which has already used id 0, so the ids here begin
 * at 1. Events are counted right after an answer is read, so the driver must have delivered its
 * event before it answers. Silent checks hold back a repeated report, other checks do not, and a
 * failed check reports nothing.
 */
#include <gtest/gtest.h>

#include "update_fixture.h"

namespace kestova {
namespace {

using testing::update_fixture;
using testing::UpdateTest;
namespace fs = std::filesystem;

// Compared byte for byte with the request body, so key order, spacing and the null detail all
// count.
constexpr const char* kReportOf100 =
    R"({"detail":null,"event":"check","fromVersion":"0.9.8","toVersion":"1.0.0"})";

TEST_F(UpdateTest, SilentChecksReportEachOfferedVersionOncePerProcess) {
    offer_good("1.0.0");
    auto driver = start();
    // Logging in gives the driver a session it could attach to requests; the header checks further
    // down show that the event goes out without it.
    driver->send_line(
        R"({"id": 1, "cmd": "auth_login", "args": {"email": "user@test", "password": "secret"}})");
    ASSERT_TRUE(driver->answer(1).contains("ok")) << driver->answer(1);

    // Both checks are sent before either answer is read, so they may overlap and must still lead
    // to one event.
    driver->send_line(R"({"id": 2, "cmd": "check_for_update", "args": {"silent": true}})");
    driver->send_line(R"({"id": 3, "cmd": "check_for_update", "args": {"silent": true}})");
    for (int id : {2, 3}) {
        const Json answer = driver->answer(id);
        ASSERT_TRUE(answer.contains("ok")) << answer;
        EXPECT_EQ(answer["ok"]["available"], true);
        EXPECT_EQ(answer["ok"]["version"], "1.0.0");
    }
    // Keys keep their declared order.
    EXPECT_NE(
        driver->out().find(
            R"("ok":{"available":true,"version":"1.0.0","current_version":"0.9.8","notes":"notes of 1.0.0","mandatory":false})"),
        std::string::npos);

    const auto checks = server_->requests_to("/api/launcher/update/check");
    ASSERT_FALSE(checks.empty());
    // The running version and the machine travel as query parameters of the check.
    EXPECT_EQ(checks[0].query_param("currentVersion"), "0.9.8");
    EXPECT_EQ(checks[0].query_param("target"), "linux");
    EXPECT_EQ(checks[0].query_param("arch"), "x86_64");

    auto events = update_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].body, kReportOf100);
    EXPECT_EQ(events[0].header_count("authorization"), 0u);
    // starts_with respects letter case, so two spellings of the prefix are tested.
    for (const auto& [name, value] : events[0].headers) {
        EXPECT_FALSE(name.starts_with("x-launcher") || name.starts_with("X-Launcher")) << name;
    }

    // The gate holds only the last version: 1.1.0, then 1.0.0 again, both report.
    offer_good("1.1.0");
    driver->send_line(R"({"id": 4, "cmd": "check_for_update", "args": {"silent": true}})");
    driver->answer(4);
    offer_good("1.0.0");
    driver->send_line(R"({"id": 5, "cmd": "check_for_update", "args": {"silent": true}})");
    driver->answer(5);
    events = update_events();
    // One event from the first pair of checks, one for 1.1.0 and one for the return to 1.0.0. A
    // set of all versions seen would have stopped at two.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[1].body.find(R"("toVersion":"1.1.0")"), std::string::npos);
    EXPECT_EQ(events[2].body, kReportOf100);

    // A check that is not silent reports every time, even what was reported already.
    driver->send_line(R"({"id": 6, "cmd": "check_for_update", "args": {}})");
    driver->answer(6);
    // Without args the check counts as not silent, so these two checks raise the count from 3 to
    // 5.
    driver->send_line(R"({"id": 7, "cmd": "check_for_update"})");
    driver->answer(7);
    EXPECT_EQ(update_events().size(), 5u);
    EXPECT_EQ(driver->finish(), 0) << driver->err();
}

TEST_F(UpdateTest, CheckWithNothingOfferedReportsOnlyWhenNotSilent) {
    server_->set_update_info(std::nullopt);
    auto driver = start();
    driver->send_line(R"({"id": 1, "cmd": "check_for_update", "args": {"silent": true}})");
    ASSERT_TRUE(driver->answer(1).contains("ok"));
    EXPECT_TRUE(update_events().empty());
    driver->send_line(R"({"id": 2, "cmd": "check_for_update", "args": {"silent": false}})");
    const Json answer = driver->answer(2);
    // With nothing on offer, version repeats the running version, whereas the event below carries
    // null as toVersion.
    EXPECT_EQ(answer["ok"], (Json{{"available", false},
                                  {"version", "0.9.8"},
                                  {"current_version", "0.9.8"},
                                  {"notes", ""},
                                  {"mandatory", false}}));
    const auto events = update_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].body,
              R"({"detail":null,"event":"check","fromVersion":"0.9.8","toVersion":null})");
    // The running version offered again is nothing new.
    offer_good("0.9.8");
    driver->send_line(R"({"id": 3, "cmd": "check_for_update", "args": {"silent": true}})");
    EXPECT_EQ(driver->answer(3)["ok"]["available"], false);
    EXPECT_EQ(driver->finish(), 0);
}

TEST_F(UpdateTest, OnlyTheJsonBooleanTrueMakesAnUpdateMandatory) {
    struct Case {
        const char* name;
        Json extra;
        bool mandatory;
    } cases[] = {
        {"boolean true", {{"mandatory", true}}, true},
        {"text true", {{"mandatory", "true"}}, false},
        {"number 1", {{"mandatory", 1}}, false},
        {"absent", Json::object(), false},
    };
    auto driver = start();
    int id = 0;
    // One driver serves all cases: each offer replaces the one before, so the answer must come
    // from a fresh check. The rising id keeps the answers apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offer("1.0.0", update_fixture("package.bin"), update_fixture("package.bin.minisig"),
              fake::MediaLength::Announced, c.extra);
        driver->send_line(R"({"id": )" + std::to_string(++id) + R"(, "cmd": "check_for_update"})");
        const Json answer = driver->answer(id);
        ASSERT_TRUE(answer.contains("ok")) << answer;
        EXPECT_EQ(answer["ok"]["mandatory"], c.mandatory);
    }
    EXPECT_EQ(driver->finish(), 0);
}

TEST_F(UpdateTest, CheckFailuresAnswerTheirTextsWithoutAnEvent) {
    std::vector<std::string> argv = flags();
    // flags() ends with the value of --update-pubkey, so this replaces the key alone. The driver
    // still starts and answers with it; only the check fails, with the text "update service is not
    // available".
    argv.back() = "bm90IGEga2V5";  // "not a key"
    {
        auto driver = start(argv);
        driver->send_line(R"({"id": 1, "cmd": "check_for_update"})");
        const std::string text = driver->answer(1).value("err", "");
        EXPECT_TRUE(text.starts_with("سرویس بروزرسانی در دسترس نیست: ")) << text;
        EXPECT_EQ(driver->finish(), 0);
    }
    // The second failure comes from the server: the text says that the check failed and must name
    // the status.
    server_->script(fake::ScriptedFailure::with_status("/api/launcher/update/check", 500));
    auto driver = start();
    driver->send_line(R"({"id": 1, "cmd": "check_for_update"})");
    const std::string text = driver->answer(1).value("err", "");
    EXPECT_TRUE(text.starts_with("بررسی بروزرسانی ناموفق بود: ")) << text;
    EXPECT_NE(text.find("500"), std::string::npos) << text;
    // Covers both drivers, as the request log was not cleared between them.
    EXPECT_TRUE(update_events().empty());
    EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace kestova
