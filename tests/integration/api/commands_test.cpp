/*
 * Checks the command functions against a scripted TLS server: the text shown to the user, the JSON
 * handed back and what really went over the wire. Many tests call begin_session to sign in without
 * sending a login request, then install a handler that echoes or refuses. The governor's cooldown,
 * in-flight count and refusal count are read through free functions that take no client, and the
 * tests compare them with exact numbers, so each such test relies on starting from a clean count.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "api/commands.h"
#include "api/diagnostics_commands.h"
#include "api/event_upload.h"
#include "api/governor.h"
#include "base/diag.h"
#include "integration/api/api_fixture.h"
#include "support/eventually.h"
#include "support/fake_governor_clock.h"

namespace kestova::testing {
namespace {

// Shown when a call is refused locally because the server's Retry-After has not run out yet.
constexpr const char* kCooldownText =
    "سرور موقتاً درخواست‌های بیشتری نمی‌پذیرد. کمی بعد دوباره تلاش کنید.";
// Shown when too many calls are already in flight; no server cooldown is involved.
constexpr const char* kTooFastText =
    "درخواست‌ها بیش از حد سریع ارسال شدند. چند لحظه صبر کنید.";

using Commands = ApiFixture;

// The path check comes before the governor: a path with ".." in it is neither sent nor added to
// the refusal count.
TEST_F(Commands, ApiCallPathRefusalSendsAndCountsNothing) {
    client->begin_session({"A1", "R1", "e@x"});
    auto refused = api_call(*client, "GET", "/api/launcher/a/../b", std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(api_command_text(refused.error()), "مسیر درخواست مجاز نیست.");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(throttle_refusals(), 0u);
}

TEST_F(Commands, ApiCallMethodsBodiesAndReplies) {
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/launcher/empty") {
            res.status = 200;
        } else {
            send_json(res, 200, {{"m", req.method}});
        }
    });
    client->begin_session({"A1", "R1", "e@x"});
    struct Case {
        const char* given;
        const char* sent;
    };
    // Methods are matched without regard to case, and HEAD and OPTIONS, which are not passed
    // through, go out as GET. The handler echoes the method it received, so `sent` is compared
    // with the wire and not with the client's own view.
    for (Case c : {Case{"post", "POST"}, Case{"Patch", "PATCH"}, Case{"HEAD", "GET"},
                   Case{"OPTIONS", "GET"}, Case{"delete", "DELETE"}}) {
        auto reply = api_call(*client, c.given, "/api/launcher/m", std::nullopt);
        ASSERT_TRUE(reply.ok()) << c.given;
        EXPECT_EQ(reply.value()["m"], c.sent);
    }
    // A success with an empty body is a JSON null, not a parse error.
    EXPECT_EQ(api_call(*client, "GET", "/api/launcher/empty", std::nullopt).value(), Json(nullptr));
    server.clear_log();
    // A JSON null body counts as no body at all: the text "null" is not sent, and no Content-Type
    // either.
    ASSERT_TRUE(api_call(*client, "POST", "/api/launcher/m", Json(nullptr)).ok());
    EXPECT_EQ(server.requests()[0].body, "");
    EXPECT_FALSE(server.requests()[0].has_header("Content-Type"));
}

TEST_F(Commands, EmptyServerErrorIsAnErrorNotNull) {
    // Counterpart of the empty 200, which yields null: with a failing status the empty body must
    // still be an error, carrying the fallback text since the server gave none.
    server.handle([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    client->begin_session({"A1", "R1", "e@x"});
    auto reply = api_call(*client, "GET", "/api/launcher/games", std::nullopt);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(api_command_text(reply.error()), kFallbackServerMessage);
}

TEST_F(Commands, RetryAfterRefusesTheNextCallButNotThePing) {
    // Puts the governor's time under the test's control, so the cooldown runs down through
    // advance() and not by waiting.
    FakeGovernorClock clock;
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/launcher/busy") {
            res.set_header("Retry-After", "3");
            send_json(res, 429, {{"code", "rate_limited"}, {"error", "صبر"}});
        } else {
            send_json(res, 200, {{"pong", true}});
        }
    });
    client->begin_session({"A1", "R1", "e@x"});
    // This call did reach the server, so its own text is shown; the Retry-After in the reply
    // starts the cooldown for later calls.
    EXPECT_EQ(
        api_command_text(api_call(*client, "GET", "/api/launcher/busy", std::nullopt).error()),
        "صبر");
    server.clear_log();
    // A different path from the one that got the 429: the cooldown is not tied to a single path.
    auto refused = api_call(*client, "GET", "/api/launcher/news?page=2", std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(api_command_text(refused.error()), kCooldownText);
    EXPECT_TRUE(server.requests().empty());
    // The ping is exempt, and is still recognised with a query string attached.
    EXPECT_TRUE(api_call(*client, "GET", "/api/launcher/ping?x=1", std::nullopt).ok());

    clock.advance(std::chrono::milliseconds(1500));
    Json health = client_health(0, 0);
    EXPECT_EQ(health["serverCooldownSeconds"], 2) << "1.5 s left, rounded up";
    // Only the news call counts. The 429 came from the server and the ping was let through, so
    // neither is a local refusal.
    EXPECT_EQ(health["throttleRefusals"], 1);
    // Already checked above; set to zero so the literal below pins the field names, their order
    // and the other values without depending on the clock.
    health["serverCooldownSeconds"] = 0;
    EXPECT_EQ(health.dump(),
              R"({"activeDeployments":0,"pendingJournals":0,"serverCooldownSeconds":0,)"
              R"("throttleRefusals":1,"version":"0.9.8"})");
    auto events = diag->log.recent_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, "webview request refused by the local governor");
    // The logged path has lost its "?page=2", so query values stay out of the event log.
    EXPECT_EQ(events.back().context,
              Json({{"path", "/api/launcher/news"}, {"reason", "server_cooldown"}}));
}

// Twenty calls at once against replies held back until every call is either at the server or
// answered: sixteen reach the server, four are refused, every call answers exactly once.
TEST_F(Commands, InFlightLimitUnderConcurrentCalls) {
    FakeGovernorClock clock;
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    std::atomic<int> at_server{0};
    std::atomic<int> most_at_server{0};
    std::atomic<int> answered{0};
    server.handle([&](const httplib::Request& req, httplib::Response& res) {
        int now = ++at_server;
        int seen = most_at_server.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`: with now 5 and seen
        // 3, if another thread has stored 6 meanwhile, seen becomes 6 and the loop ends without
        // overwriting it.
        while (now > seen && !most_at_server.compare_exchange_weak(seen, now)) {
        }
        {
            std::unique_lock lock(mutex);
            // Sixteen handlers wait here together, so the server must be able to run that many at
            // once. The predicate covers a release that came before the wait, and the time limit
            // keeps a failed test from hanging.
            released_changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        }
        --at_server;
        send_json(res, 200, {{"echo", req.get_param_value("n")}});
    });
    client->begin_session({"A1", "R1", "e@x"});
    std::vector<std::thread> calls;
    // Sized in advance, so each thread writes its own slot without a lock. A slot that is never
    // written keeps this error, whose text is not the too-fast one, and is caught below.
    std::vector<CommandResult> answers(
        20, CommandResult(fail(ApiError::network_failure("never answered"))));
    for (int i = 0; i < 20; ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        calls.emplace_back([&, i] {
            answers[i] =
                api_call(*client, "GET", "/api/launcher/slow?n=" + std::to_string(i), std::nullopt);
            ++answered;
        });
    }
    // Holds once 16 calls wait at the server and 4 have been refused. Releasing sooner would free
    // slots while calls were still starting, and fewer than four would be refused.
    EXPECT_TRUE(eventually([&] { return at_server + answered == 20; }));
    {
        // Changed under the mutex so that a handler between testing the predicate and going to
        // sleep cannot miss the notification.
        std::lock_guard lock(mutex);
        released = true;
    }
    released_changed.notify_all();
    for (auto& call : calls) {
        call.join();
    }
    int ok = 0;
    int too_fast = 0;
    std::set<std::string> echoes;
    for (int i = 0; i < 20; ++i) {
        if (answers[i].ok()) {
            ++ok;
            // The echoed number shows that each reply went back to the call that asked for it,
            // with none swapped between threads.
            EXPECT_EQ(answers[i].value()["echo"], std::to_string(i));
            echoes.insert(answers[i].value()["echo"].get<std::string>());
        } else {
            EXPECT_EQ(api_command_text(answers[i].error()), kTooFastText);
            ++too_fast;
        }
    }
    EXPECT_EQ(ok, 16);
    EXPECT_EQ(too_fast, 4);
    EXPECT_EQ(echoes.size(), 16u);
    EXPECT_EQ(most_at_server.load(), 16);
    EXPECT_EQ(server.requests().size(), 16u);
    // Both finished and refused calls must leave no slot taken, or later calls would be refused
    // for nothing.
    EXPECT_EQ(in_flight_requests(), 0u);
    EXPECT_EQ(throttle_refusals(), 4u);
}

TEST_F(Commands, LoginAppearanceIsPublic) {
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/launcher/login-appearance") {
            send_json(res, 200, {{"config", {{"theme", "dark"}}}, {"covers", Json::array()}});
        } else {
            res.status = 404;
        }
    });
    // Signed in on purpose: the request must stay free of the token even when the client has one.
    client->begin_session({"A1", "R1", "e@x"});
    auto look = login_appearance(*client);
    ASSERT_TRUE(look.ok()) << api_command_text(look.error());
    EXPECT_EQ(look.value()["config"]["theme"], "dark");
    auto sent = server.requests()[0];
    EXPECT_FALSE(sent.has_header("Authorization"));
    EXPECT_FALSE(sent.has_header("x-launcher-version"));
    EXPECT_FALSE(sent.has_header("x-launcher-codecs"));

    // Unlike api_call, which turns an empty 200 into null, this command needs a JSON reply and
    // reports an invalid answer.
    server.handle([](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    EXPECT_EQ(api_command_text(login_appearance(*client).error()),
              "پاسخ نامعتبر از سرور دریافت شد.");
    server.handle([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Retry-After", "9");
        send_json(res, 429, {{"error", "x"}});
    });
    // The status is kept in the error, but the server's "x" gives way to a fixed text. The
    // Retry-After of this public request must not hold back the other calls.
    auto refused = login_appearance(*client);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().status, 429);
    EXPECT_EQ(api_command_text(refused.error()), "دریافت تنظیمات صفحه ورود ممکن نشد.");
    EXPECT_FALSE(cooldown_active());
}

TEST_F(Commands, SetInstallPathChecksTheFolderAndPicksTheKey) {
    // Echoes the request body under "got", so the test can see which key the path was sent under.
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        send_json(res, 200,
                  {{"status", "ok"}, {"nextStep", "done"}, {"got", Json::parse(req.body)}});
    });
    client->begin_session({"A1", "R1", "e@x"});
    auto folder = root.path() / "game folder";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directory_symlink(folder, root.path() / "link");
    std::ofstream(root.path() / "file.txt") << "x";

    // A regular file is refused just like a missing path, and both before anything is sent.
    EXPECT_EQ(api_command_text(
                  set_install_path(*client, 3, "mod", (root.path() / "file.txt").string()).error()),
              "پوشه انتخاب‌شده وجود ندارد.");
    EXPECT_EQ(api_command_text(
                  set_install_path(*client, 3, "mod", (root.path() / "missing").string()).error()),
              "پوشه انتخاب‌شده وجود ندارد.");
    EXPECT_TRUE(server.requests().empty());

    auto mod = set_install_path(*client, 3, "mod", folder.string());
    ASSERT_TRUE(mod.ok());
    EXPECT_EQ(mod.value()["got"], Json({{"gameId", 3}, {"modPath", folder.string()}}));
    // Only the exact word "mod" selects modPath; "Mod", "main" and an empty string all end up as
    // mainPath. The path given is a symlink to a folder, which passes the folder check.
    for (const char* which : {"Mod", "main", ""}) {
        auto main = set_install_path(*client, 3, which, (root.path() / "link").string());
        ASSERT_TRUE(main.ok());
        EXPECT_TRUE(main.value()["got"].contains("mainPath")) << which;
    }
    // The folder is valid here, so the missing session is the only reason for the refusal.
    client->end_session();
    EXPECT_EQ(api_command_text(set_install_path(*client, 3, "mod", folder.string()).error()),
              "لطفاً دوباره وارد شوید.");
}

TEST_F(Commands, DiagnosticsUploadSendsBatchesWithoutCodecsHeader) {
    flush_events(*client);
    EXPECT_TRUE(server.requests().empty()) << "an empty outbox sends nothing";

    server.handle([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Retry-After", "30");
        res.status = 429;
    });
    // 45 events do not fit one batch of 40, so the two flushes carry 40 and 5.
    for (int i = 0; i < 45; ++i) {
        record_event(diag->log, EventKind::patch_installed, "installed " + std::to_string(i),
                     nullptr);
    }
    // Sent while signed out. The server answers 429, yet the next flush brings the remaining 5 and
    // not these 40 again, so a refused batch is not repeated.
    flush_events(*client);
    // Both tokens contain "secret", which lets one search of each body show that neither has
    // leaked into it.
    client->begin_session({"A-secret", "R-secret", "e@x"});
    flush_events(*client);
    auto sent = server.requests_to("/api/launcher/client-event");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].has_header("Authorization"));
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer A-secret");
    for (const auto& request : sent) {
        EXPECT_EQ(request.header("x-launcher-version"), "0.9.8");
        EXPECT_EQ(request.header("x-device-label"), "test-box");
        EXPECT_EQ(request.header("x-device-platform"), "Windows");
        EXPECT_FALSE(request.has_header("x-launcher-codecs"));
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.body.find("secret"), std::string::npos);
    }
    auto first = Json::parse(sent[0].body)["events"];
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(first[0]["message"], "installed 0");
    EXPECT_EQ(Json::parse(sent[1].body)["events"].size(), 5u);
    // A Retry-After on the upload path must not block the user's own requests.
    EXPECT_FALSE(cooldown_active());
}

TEST_F(Commands, DiagnosticsLinesAndClear) {
    for (int i = 0; i < 5; ++i) {
        record_event(diag->log, EventKind::patch_removed, "removed " + std::to_string(i), nullptr);
    }
    // The limit is a maximum: 2 gives two lines, 0 gives none, and no limit gives all five.
    EXPECT_EQ(diagnostics(diag->log, 2).size(), 2u);
    EXPECT_EQ(diagnostics(diag->log, 0).size(), 0u);
    EXPECT_EQ(diagnostics(diag->log, std::nullopt).size(), 5u);
    EXPECT_EQ(diagnostics_clear(diag->log), Json(nullptr));
    EXPECT_TRUE(diagnostics(diag->log, std::nullopt).empty());
    // Clearing empties what is displayed; events waiting for upload stay in the outbox.
    EXPECT_EQ(diag->log.outbox_events().size(), 5u);
}

}  // namespace
}  // namespace kestova::testing
