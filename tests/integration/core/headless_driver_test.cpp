/*
 * Feeds the headless driver lines of JSON on standard input and checks its answers, its exit line
 * and its exit status. A request with a command is answered by a line with the same id holding
 * either ok or err, and the last line of output names the exit code. The later tests cover a close
 * request and two start-ups that fail before any command is read, where the reason is on standard
 * error.
 */
#include "support/driver_process.h"

namespace kestova {
namespace {

using testing::DriverRun;
using testing::kClosedBaseUrl;
using HeadlessDriverTest = testing::HeadlessDriverTest;

// The five requests mix a command without args, an unknown name, a missing argument, a valid call
// and a text id with an argument of the wrong type. One bad line must not keep the next from being
// answered.
TEST_F(HeadlessDriverTest, AnswersEachLineOnceAndEndsWithExitZeroAtEndOfInput) {
    const DriverRun run =
        this->run(R"({"id": 1, "cmd": "startup_report"})"
                  "\n"
                  R"({"id": 2, "cmd": "no_such_command", "args": {}})"
                  "\n"
                  R"({"id": 3, "cmd": "install_patch", "args": {}})"
                  "\n"
                  R"({"id": 4, "cmd": "diagnostics", "args": {"limit": 10}})"
                  "\n"
                  R"({"id": "five", "cmd": "validate_folder", "args": {"path": 5}})"
                  "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.lines.empty()) << run.err;
    EXPECT_EQ(run.lines.back(), (Json{{"exit", 0}}));

    // Counts answers by the JSON text of their id, so the text id keeps its quotes and cannot be
    // confused with a number. A second answer to a request would give a count of 2, and the exit
    // line has no id and is passed over.
    std::map<std::string, int> seen;
    for (const Json& line : run.lines) {
        if (line.contains("id")) {
            ++seen[line["id"].dump()];
        }
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{
                        {"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"\"five\"", 1}}));

    auto answers = run.answers_by_id();
    const Json& report = answers["1"]["ok"];
    ASSERT_TRUE(report.is_object()) << answers["1"];
    EXPECT_EQ(report.size(), 3u);
    EXPECT_EQ(report["recovery"], Json::array());
    // The count and the flag can depend on the state of the data folder, so only their types are
    // checked.
    EXPECT_TRUE(report["pending_journals"].is_number_unsigned());
    EXPECT_TRUE(report["health_check_due"].is_boolean());
    // Keys keep their declared order on the wire.
    EXPECT_NE(run.out.find(R"({"id":1,"ok":{"recovery":[],"pending_journals":)"),
              std::string::npos);

    EXPECT_EQ(answers["2"]["err"], "command no_such_command not found");
    EXPECT_EQ(answers["3"]["err"], "invalid args `gameId` for command `install_patch`");
    EXPECT_EQ(answers["\"five\""]["err"], "invalid args `path` for command `validate_folder`");

    const Json& diagnostics = answers["4"];
    ASSERT_TRUE(diagnostics.contains("ok")) << diagnostics;
    // The list must hold exactly this entry although the limit allows 10, so a command that
    // recorded a diagnostic of its own before this answer would break the test.
    EXPECT_EQ(diagnostics["ok"], Json::array({"[info] client_started — launcher started "
                                              "{\"version\":\"0.9.8\"}"}));
    // The same entry also goes to standard error, with [diag] in front.
    EXPECT_NE(
        run.err.find("[diag] [info] client_started — launcher started {\"version\":\"0.9.8\"}"),
        std::string::npos)
        << run.err;
}

TEST_F(HeadlessDriverTest, KnowsAllThirtyFourCommands) {
    const char* names[] = {
        "startup_report",     "validate_folder",      "installed_patches", "custom_game_remove",
        "patch_status",       "playtime_history",     "custom_games_list", "custom_game_add",
        "custom_game_launch", "diagnostics",          "diagnostics_clear", "is_installed",
        "install_app",        "autostart_status",     "autostart_set",     "api_call",
        "auth_login",         "auth_logout",          "auth_restore",      "login_appearance",
        "set_install_path",   "game_video",           "vault_stats",       "clear_vault",
        "repair_game_files",  "clear_recovery_state", "client_health",     "install_patch",
        "uninstall_patch",    "prepare_and_play",     "playtime_flush",    "restart_launcher",
        "check_for_update",   "install_update"};
    // An argument of the wrong type everywhere: a known command refuses it (or, without
    // arguments, runs or reports that its body is missing) but never answers "not found".
    // Commands that end or restart the process are sent only their refusal form.
    std::string input;
    int id = 0;
    for (const char* name : names) {
        const std::string n = name;
        // These three are left to the next test, so 31 of the 34 names are sent here, with ids 1
        // to 31.
        if (n == "restart_launcher" || n == "install_update" || n == "install_app") {
            continue;
        }
        input += R"({"id": )" + std::to_string(++id) + R"(, "cmd": ")" + n +
                 R"(", "args": []})"
                 "\n";
    }
    const DriverRun run = this->run(input);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto answers = run.answers_by_id();
    // Answers are keyed by id, so 31 keys mean that no command went unanswered.
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(id));
    for (const auto& [key, answer] : answers) {
        // The text is read only after contains has found err, since an answer with ok has no such
        // key. The suffix is the end of the unknown-command message, as in "command
        // no_such_command not found".
        EXPECT_FALSE(answer.contains("err") &&
                     answer["err"].get<std::string>().ends_with(" not found"))
            << answer;
    }
    EXPECT_EQ(run.lines.back(), (Json{{"exit", 0}}));
}

// Takes the three names the test above skips, so that between them the two tests send all 34.
TEST_F(HeadlessDriverTest, ProcessEndingCommandsAreKnownToo) {
    // Without their bodies these answer "not available"; with them they would end the
    // process, which the driver reports through {"exec"} and {"exit"}.
    const DriverRun run = this->run(R"({"id": 1, "cmd": "restart_launcher"})"
                                    "\n"
                                    R"({"id": 2, "cmd": "install_update"})"
                                    "\n"
                                    R"({"id": 3, "cmd": "install_app"})"
                                    "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    for (const Json& line : run.lines) {
        // Other errors are accepted; only the unknown-command message fails the test.
        EXPECT_FALSE(line.contains("err") && line["err"].get<std::string>().ends_with(" not found"))
            << line;
    }
    EXPECT_EQ(run.lines.back(), (Json{{"exit", 0}}));
}

TEST_F(HeadlessDriverTest, CloseRequestEndsWithExitZero) {
    const DriverRun run = this->run(R"({"id": 1, "close": true})"
                                    "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), (Json{{"exit", 0}}));
    // The close request carries an id but gets no answer of its own: the exit line is the whole
    // output.
    EXPECT_EQ(run.lines.size(), 1u) << run.out;
}

// The address is refused for its plain http scheme. Even then the driver writes its exit line, so
// a reader of its output learns the code.
TEST_F(HeadlessDriverTest, InsecureBaseUrlEndsStartUpWithCodeOne) {
    const DriverRun run = this->run("", {"--base-url", "http://127.0.0.1:9"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("[fatal] could not initialise API client: insecure endpoint: the "
                           "launcher only talks to HTTPS servers\n"),
              std::string::npos)
        << run.err;
    ASSERT_EQ(run.lines.size(), 1u) << run.out;
    EXPECT_EQ(run.lines.back(), (Json{{"exit", 1}}));
}

TEST_F(HeadlessDriverTest, UnbuildableHttpClientEndsStartUpWithCodeOneAfterClientStarted) {
    // Nothing in this test creates the file. The base address is https and so passes the scheme
    // check, which leaves the missing CA file as the cause of the failure.
    const std::string missing = (root_ / "missing-ca.pem").string();
    const DriverRun run = this->run("", {"--base-url", kClosedBaseUrl, "--ca-file", missing});
    EXPECT_EQ(run.status, 1);
    const std::size_t fatal =
        run.err.find("[fatal] could not initialise API client: network error: ");
    // Has to stop the test when the message is missing: npos is the largest value, so the order
    // check below would then pass for a client_started found anywhere.
    ASSERT_NE(fatal, std::string::npos) << run.err;
    // If client_started is missing, find gives npos, which is not below fatal, so this one
    // comparison checks both presence and order.
    EXPECT_LT(run.err.find("client_started"), fatal);
    EXPECT_EQ(run.lines.back(), (Json{{"exit", 1}}));
}

}  // namespace
}  // namespace kestova
