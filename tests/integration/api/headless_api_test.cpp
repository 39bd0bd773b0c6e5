/*
 * Runs the headless launcher binary as a process of its own and talks to it through LiveDriver,
 * while a FakeServer in the test plays the service. Each command carries an id, and its answer
 * holds either "ok" or "err". A second driver on the same root folder acts as a restart of the
 * launcher, which is how stored sessions are tested. Tests end a driver with finish() and expect
 * exit code 0, so a crash fails them even when the answers were right.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "fake-server/fake_server.h"
#include "support/eventually.h"
#include "support/live_driver.h"
#include "support/temp_folder.h"
#include "util/json.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "s3cret pass";
// Compared as whole strings with the launcher's answers, so any change of wording there has to be
// made here too.
constexpr const char* kCooldownText =
    "سرور موقتاً درخواست‌های بیشتری نمی‌پذیرد. کمی بعد دوباره تلاش "
    "کنید.";
constexpr const char* kTooFastText =
    "درخواست‌ها بیش از حد سریع ارسال شدند. چند لحظه صبر "
    "کنید.";

class HeadlessApi : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<fake::FakeServer>(fake::FakeServerOptions{state.path()});
        server->add_user({"player@example.com", kPassword, Json{{"name", "Player"}}});
        ASSERT_TRUE(server->start().ok());
    }
    void TearDown() override { server->stop(); }

    // `two_cores` pins the driver to the first two.
    std::unique_ptr<LiveDriver> driver(bool two_cores = false) {
        // taskset has to come first: it takes its own options and runs the words after them as the
        // command.
        std::vector<std::string> argv;
        if (two_cores)
            argv = {"/usr/bin/taskset", "-c", "0,1"};
        for (std::string arg :
             {std::string(KESTOVA_HEADLESS_BINARY), std::string("--base-url"), server->url(),
              std::string("--ca-file"), server->ca_file().string()})
            argv.push_back(arg);
        return std::make_unique<LiveDriver>(root.path(), argv);
    }
    Json login(LiveDriver& d, int id) {
        return d.call(id, "auth_login", {{"email", "player@example.com"}, {"password", kPassword}});
    }
    fs::path session_bin() const { return root.path() / "Kestova" / "session.bin"; }

    // Every token the server saw: bearer values and refresh tokens sent to it.
    std::set<std::string> tokens_seen() const {
        // Collected from requests, not replies, so a token that was issued but not yet used is
        // missing from the set. A test must make the launcher use its tokens before it relies on
        // this.
        std::set<std::string> tokens;
        for (const auto& request : server->requests()) {
            if (auto auth = request.header("Authorization"); auth && auth->starts_with("Bearer ")) {
                // "Bearer " is 7 characters long, so "Bearer abc" is stored as "abc" and is found
                // in a text even without its prefix.
                tokens.insert(auth->substr(7));
            }
            Json body = request.json_body();
            if (body.is_object() && body.contains("refreshToken") &&
                body["refreshToken"].is_string()) {
                tokens.insert(body["refreshToken"].get<std::string>());
            }
        }
        return tokens;
    }
    void expect_no_secret(const std::string& text, const std::string& where) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << "password in " << where;
        // With no tokens seen this loop checks nothing, which is why the login test first asserts
        // that the set is not empty.
        for (const auto& token : tokens_seen()) {
            EXPECT_EQ(text.find(token), std::string::npos) << "token in " << where;
        }
    }

    TempFolder root;
    TempFolder state;
    std::unique_ptr<fake::FakeServer> server;
};

TEST_F(HeadlessApi, LoginStoresAProtectedSessionThatANewProcessRestores) {
    auto first = driver();
    Json user = login(*first, 1);
    ASSERT_TRUE(user.contains("ok")) << user.dump();
    EXPECT_EQ(user["ok"]["email"], "player@example.com");
    // Fetched while the first process is still running, and searched for secrets at the end, when
    // the tokens are known.
    Json lines = first->call(2, "diagnostics");
    // Ending the process here lets it write its session and send its last diagnostics batch before
    // either is examined.
    EXPECT_EQ(first->finish(), 0);

    struct stat info {};
    ASSERT_EQ(::stat(session_bin().c_str(), &info), 0);
    // The mask removes the file type bits, leaving the permissions: the owner may read and write,
    // nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // Read before the second process starts, so these are the bytes the login left behind.
    std::ifstream file(session_bin(), std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(file)), {});

    auto second = driver();
    // No password is given: the user can come back only by way of the stored session.
    Json restored = second->call(1, "auth_restore");
    ASSERT_TRUE(restored.contains("ok")) << restored.dump();
    EXPECT_EQ(restored["ok"]["email"], "player@example.com");
    EXPECT_EQ(second->finish(), 0);

    ASSERT_FALSE(tokens_seen().empty());
    expect_no_secret(stored, "session.bin");
    expect_no_secret(first->out() + first->err() + second->out() + second->err(), "console");
    expect_no_secret(lines.dump(), "diagnostics");
    Json uploaded = server->client_events();
    EXPECT_FALSE(uploaded.empty()) << "the shutdown batch reached the server";
    expect_no_secret(uploaded.dump(), "the diagnostics upload");
}

TEST_F(HeadlessApi, ExpiredTokenIsRefreshedOnceAndASecondUnauthorisedIsTheError) {
    server->set_reply("GET", "/api/launcher/games", Json{{"games", Json::array()}});
    auto d = driver();
    ASSERT_TRUE(login(*d, 1).contains("ok"));
    // Spent on the first games request, so the retry after the refresh gets the normal reply.
    server->script(fake::ScriptedFailure::expired_token("/api/launcher/games"));
    Json games = d->call(2, "api_call",
                         {{"method", "GET"}, {"path", "/api/launcher/games"}, {"body", nullptr}});
    EXPECT_TRUE(games.contains("ok")) << games.dump();
    EXPECT_EQ(server->request_count("/api/launcher/auth/refresh"), 1u);
    EXPECT_EQ(server->request_count("/api/launcher/games"), 2u);

    auto twice = fake::ScriptedFailure::with_status("/api/launcher/games", 401);
    // Two failures hit both the original request and its retry, so the error surfaces with the
    // server's own text.
    twice.times = 2;
    twice.error = "نشست منقضی شد";
    server->script(twice);
    Json refused = d->call(3, "api_call",
                           {{"method", "GET"}, {"path", "/api/launcher/games"}, {"body", nullptr}});
    EXPECT_EQ(refused["err"], "نشست منقضی شد");
    // The counts run on from the first call: refreshes 1 + 1 = 2 and games requests 2 + 2 = 4. A
    // second retry would make it 5.
    EXPECT_EQ(server->request_count("/api/launcher/auth/refresh"), 2u);
    EXPECT_EQ(server->request_count("/api/launcher/games"), 4u);
    EXPECT_EQ(d->finish(), 0);
    expect_no_secret(d->out() + d->err(), "console");
}

// A reply nested 100,000 deep is no JSON to the launcher, and the process lives on: through a
// pass-through call and through the session restore of every start.
TEST_F(HeadlessApi, DeeplyNestedRepliesAreUnexpectedAndTheProcessLives) {
    const char* unexpected = "پاسخ نامعتبر از سرور دریافت شد.";
    fake::ScriptedFailure nested;
    // A success status, so the body is taken as a reply to parse and not as an error text.
    nested.status = 200;
    nested.body = fake::FailureBody::Custom;
    // The brackets balance, so the text is well formed and its depth alone is what gets it
    // refused.
    nested.custom_body = std::string(100000, '[') + std::string(100000, ']');

    auto first = driver();
    ASSERT_TRUE(login(*first, 1).contains("ok"));
    nested.path = "/api/launcher/news";
    server->script(nested);
    Json answer = first->call(2, "api_call", {{"method", "GET"}, {"path", "/api/launcher/news"}});
    EXPECT_EQ(answer["err"], unexpected) << answer.dump();
    // A further command answered by the same process shows that it survived the reply.
    EXPECT_TRUE(first->call(3, "client_health").contains("ok"));
    EXPECT_EQ(first->finish(), 0);

    auto second = driver();
    // The restore asks this path about the stored session, so the nested reply now arrives during
    // start-up work. It relies on the login made by the first process.
    nested.path = "/api/launcher/auth/me";
    server->script(nested);
    Json restored = second->call(1, "auth_restore");
    EXPECT_EQ(restored["err"], unexpected) << restored.dump();
    EXPECT_TRUE(second->call(2, "client_health").contains("ok"));
    EXPECT_EQ(second->finish(), 0);
}

TEST_F(HeadlessApi, SignedOutPingGoesOutPublicWhileOtherPathsStillNeedASession) {
    auto d = driver();
    // Lower case on purpose: the exemption for the ping must hold however the method is written.
    Json ping = d->call(1, "api_call", {{"method", "get"}, {"path", "/api/launcher/ping"}});
    EXPECT_TRUE(ping.contains("ok")) << ping.dump();
    auto pings = server->requests_to("/api/launcher/ping");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_FALSE(pings[0].header("Authorization").has_value());
    Json games = d->call(2, "api_call", {{"method", "GET"}, {"path", "/api/launcher/games"}});
    EXPECT_EQ(games["err"], "لطفاً دوباره وارد شوید.");
    // The exemption covers method and path together: a POST to the ping path needs a session like
    // any other call.
    Json posted = d->call(3, "api_call", {{"method", "POST"}, {"path", "/api/launcher/ping"}});
    EXPECT_EQ(posted["err"], "لطفاً دوباره وارد شوید.");
    // Both refusals were made inside the launcher; the server still has just the one ping.
    EXPECT_EQ(server->request_count("/api/launcher/games"), 0u);
    EXPECT_EQ(server->requests_to("/api/launcher/ping").size(), 1u);
    EXPECT_EQ(d->finish(), 0);
}

TEST_F(HeadlessApi, EmptyServerErrorAndCooldown) {
    auto d = driver();
    ASSERT_TRUE(login(*d, 1).contains("ok"));
    server->script(fake::ScriptedFailure::empty_body("/api/launcher/news", 500));
    Json empty = d->call(2, "api_call", {{"method", "GET"}, {"path", "/api/launcher/news"}});
    EXPECT_EQ(empty["err"], "خطای نامشخص از سرور.");

    server->script(fake::ScriptedFailure::too_many_requests("/api/launcher/news", "3"));
    Json limited = d->call(3, "api_call", {{"method", "GET"}, {"path", "/api/launcher/news"}});
    EXPECT_TRUE(limited.contains("err")) << limited.dump();
    // Taken after the 429, so the comparison below shows that the next call added nothing,
    // whatever the count was.
    std::size_t sent = server->request_count("/api/launcher/news");
    Json refused =
        d->call(4, "api_call", {{"method", "GET"}, {"path", "/api/launcher/news?page=2"}});
    EXPECT_EQ(refused["err"], kCooldownText);
    EXPECT_EQ(server->request_count("/api/launcher/news"), sent);
    Json health = d->call(5, "client_health");
    ASSERT_TRUE(health.contains("ok")) << health.dump();
    // Real time passes here, unlike in tests with a fake clock, so any whole second from 1 to 3 is
    // accepted.
    EXPECT_GE(health["ok"]["serverCooldownSeconds"], 1);
    EXPECT_LE(health["ok"]["serverCooldownSeconds"], 3);
    // Only the call with page=2 was refused locally; the 500 and the 429 were the server's
    // answers.
    EXPECT_EQ(health["ok"]["throttleRefusals"], 1);
    EXPECT_EQ(health["ok"]["activeDeployments"], 0);
    EXPECT_EQ(health["ok"]["pendingJournals"], 0);
    EXPECT_EQ(health["ok"]["version"], "0.9.8");
    EXPECT_EQ(d->finish(), 0);
}

// Twenty calls at once on two cores against replies held back until sixteen are at the server
// and four refused; each call is answered exactly once.
TEST_F(HeadlessApi, TwentyCallsAtOnceOnTwoCores) {
    server->set_reply("GET", "/api/launcher/slow", Json{{"slow", true}});
    auto d = driver(true);
    ASSERT_TRUE(login(*d, 1).contains("ok"));
    // Far longer than the test should take: the replies are meant to wait for release_delays, not
    // for the time to run out.
    auto held = fake::ScriptedFailure::delayed("/api/launcher/slow", std::chrono::minutes(10));
    // Zero keeps the script in force for all the slow requests instead of ending after one.
    held.times = 0;
    server->script(held);
    // Called after the login so that its traffic does not count towards the peak.
    server->reset_peak_in_flight();
    for (int id = 100; id < 120; ++id) {
        // send() does not wait for the answer, so all twenty calls can overlap. Their ids start at
        // 100 to stand apart from the login's id 1.
        d->send(id, "api_call", {{"method", "GET"}, {"path", "/api/launcher/slow"}});
    }
    EXPECT_TRUE(eventually([&] {
        std::size_t answers = 0;
        for (const Json& line : d->lines())
            answers += line.value("id", 0) >= 100;
        // Both halves are needed before the release: sixteen calls held and four refusals
        // answered. A reply let go too early would free a slot and let a call through that should
        // be refused. Lines without an id count as 0 and are left out.
        return server->peak_in_flight() >= 16 && answers >= 4;
    }));
    server->release_delays();
    int ok = 0, too_fast = 0;
    for (int id = 100; id < 120; ++id) {
        Json answer = d->answer(id);
        if (answer.contains("ok")) {
            ++ok;
        } else if (answer.value("err", "") == kTooFastText) {
            ++too_fast;
        } else {
            ADD_FAILURE() << answer.dump();
        }
    }
    // Finishing first means that the lines read below include anything the process printed late,
    // such as a second answer to the same id.
    EXPECT_EQ(d->finish(), 0);
    EXPECT_EQ(ok, 16);
    EXPECT_EQ(too_fast, 4);
    EXPECT_EQ(server->peak_in_flight(), 16u);
    EXPECT_EQ(server->request_count("/api/launcher/slow"), 16u);
    // A multiset keeps repeats, so an id answered twice counts 2 and fails; a plain set would hide
    // it.
    std::multiset<int> answered;
    for (const Json& line : d->lines()) {
        if (line.contains("id")) {
            answered.insert(line["id"].get<int>());
        }
    }
    for (int id = 100; id < 120; ++id) {
        EXPECT_EQ(answered.count(id), 1u) << id;
    }
}

}  // namespace
}  // namespace kestova::testing
