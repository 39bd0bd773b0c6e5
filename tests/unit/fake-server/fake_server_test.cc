/*
 * Runs a FakeServer inside the test process and talks to it over real HTTPS on the loopback
 * address, checking both the replies and what the server recorded about the requests. Tests built
 * on the fixture get a newly started server each, while the directory holding certificate state is
 * shared by the whole binary. A typical test sets up server state through direct calls, signs in
 * for a token pair, sends requests through short-lived clients that trust the server's CA, and
 * then asserts on replies, on the request log or on both. The demo folder test builds its own
 * server instead, loading its data before start().
 */
#include "fake-server/fake_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

namespace kestova::fake {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kEmail = "user@kestova.test";
const char* const kPassword = "correct horse";

// One certificate set for the whole binary, removed when it ends.
struct StateDir {
    fs::path path;
    StateDir() {
        // mkdtemp overwrites the trailing X characters in place, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kestova-fake-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~StateDir() {
        // The error_code overload reports failure instead of throwing; an exception leaving this
        // destructor would end the process. A directory that can't be removed is simply left
        // behind.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The directory is made on the first call and later calls return the same path, so servers started
// one after another share one state_dir.
fs::path shared_state_dir() {
    static const StateDir dir;
    return dir.path;
}

class FakeServerTest : public ::testing::Test {
protected:
    // Runs before each fixture test, so users, scripts, blobs and the request log never carry over
    // from one test to the next. A fatal failure here makes the framework skip the test body,
    // which would otherwise talk to a server that never started.
    void SetUp() override {
        FakeServerOptions options;
        options.state_dir = shared_state_dir();
        server_ = std::make_unique<FakeServer>(options);
        server_->add_user(FakeUser{kEmail, kPassword, Json{{"id", 7}, {"fullname", "آزمون"}}});
        auto started = server_->start();
        ASSERT_TRUE(started.ok()) << started.error().text();
    }

    // Builds a new client for each call, so settings changed on one client, such as redirect
    // handling, don't reach another. The port and CA file come from the running server, so this is
    // for use after SetUp has succeeded.
    std::unique_ptr<httplib::SSLClient> client() const {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port());
        c->set_ca_cert_path(server_->ca_file().c_str());
        c->enable_server_certificate_verification(true);
        // Ten seconds and zero microseconds; a reply that stalls longer ends as a failed result
        // instead of blocking the test.
        c->set_read_timeout(10, 0);
        return c;
    }

    // Signs in as the fixture's user and adds one entry to the request log, which tests counting
    // requests must allow for. EXPECT is used because ASSERT can't return from a function with a
    // value; if no reply arrives, the "{}" fallback yields two empty tokens.
    TokenPair login() const {
        auto res = client()->Post("/api/launcher/auth/login",
                                  Json{{"email", kEmail}, {"password", kPassword}}.dump(),
                                  "application/json");
        EXPECT_TRUE(res && res->status == 200);
        Json body = Json::parse(res ? res->body : "{}");
        return {body.value("accessToken", ""), body.value("refreshToken", "")};
    }

    static httplib::Headers bearer(const std::string& token) {
        return {{"Authorization", "Bearer " + token}};
    }

    std::unique_ptr<FakeServer> server_;
};

TEST_F(FakeServerTest, SignsInOverHttpsTrustedThroughItsCa) {
    EXPECT_EQ(server_->url(), "https://127.0.0.1:" + std::to_string(server_->port()));

    auto res =
        client()->Post("/api/launcher/auth/login",
                       Json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
    // A result without a reply converts to false and must not be dereferenced, hence the fatal
    // check before each use of the reply.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200);
    Json body = Json::parse(res->body);
    ASSERT_TRUE(body["accessToken"].is_string());
    ASSERT_TRUE(body["refreshToken"].is_string());
    EXPECT_EQ(body["user"]["id"], 7);
    EXPECT_EQ(body["user"]["email"], kEmail);

    // The JSON value converts implicitly to a string for the header and would throw if it were
    // another type, which the is_string checks above rule out.
    auto me = client()->Get("/api/launcher/auth/me", bearer(body["accessToken"]));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(Json::parse(me->body)["user"]["fullname"], "آزمون");

    auto wrong =
        client()->Post("/api/launcher/auth/login",
                       Json{{"email", kEmail}, {"password", "nope"}}.dump(), "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(Json::parse(wrong->body)["code"], "invalid_credentials");
    // The message is compared word for word along with the code, so rewording it in the server
    // breaks this test.
    EXPECT_EQ(Json::parse(wrong->body)["error"], "ایمیل یا رمز عبور اشتباه است.");

    auto anonymous = client()->Get("/api/launcher/auth/me");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
}

// The system bundle doesn't contain the test CA, so verification fails during the TLS handshake,
// before an HTTP request is sent. That is why the result is empty and the server's count stays at
// zero.
TEST_F(FakeServerTest, ClientWithoutTheTestCaRefusesTheServer) {
    httplib::SSLClient plain("127.0.0.1", server_->port());
    plain.enable_server_certificate_verification(true);
    plain.set_ca_cert_path("/etc/ssl/certs/ca-certificates.crt");
    auto res = plain.Get("/api/launcher/login-appearance");
    EXPECT_FALSE(res);
    EXPECT_EQ(server_->request_count("/api/launcher/login-appearance"), 0u);
}

TEST_F(FakeServerTest, LogsMethodPathQueryHeadersAndBody) {
    auto tokens = login();
    httplib::Headers headers = bearer(tokens.access_token);
    headers.emplace("x-launcher-version", "0.9.8");
    auto res = client()->Post("/api/launcher/playtime?from=test", headers,
                              R"({"sessions":[{"gameId":5,"seconds":60}]})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // The lookup takes the path without its query string, which the log keeps apart in query.
    auto logged = server_->requests_to("/api/launcher/playtime");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].query, "from=test");
    EXPECT_EQ(logged[0].query_param("from"), "test");
    // Sent as x-launcher-version and looked up in different case, so this also pins down that
    // header lookup ignores case.
    EXPECT_EQ(logged[0].header("X-Launcher-Version"), "0.9.8");
    EXPECT_EQ(logged[0].header("authorization"), "Bearer " + tokens.access_token);
    EXPECT_EQ(logged[0].json_body()["sessions"][0]["seconds"], 60);
    EXPECT_EQ(logged[0].status, 200);
    ASSERT_EQ(server_->playtime_sessions().size(), 1u);
    // The login before it is in the log too, in order.
    auto all = server_->requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, "/api/launcher/auth/login");
    EXPECT_LT(all[0].seq, all[1].seq);
}

TEST_F(FakeServerTest, ScriptedFailureAppliesToTheNextRequestOnly) {
    struct Case {
        const char* name;
        ScriptedFailure failure;
        int status;
        // An empty prefix means the body must be empty, not that the body goes unchecked.
        std::string body_prefix;
        std::optional<std::string> header;  // "Name: value"
    };
    const std::string path = "/api/launcher/login-appearance";
    auto redirect = ScriptedFailure::redirect_to(path, RedirectTarget::PlainHttp);
    std::vector<Case> cases = {
        {"status", ScriptedFailure::with_status(path, 503), 503, R"({"code":"server_error")", {}},
        {"empty", ScriptedFailure::empty_body(path, 500), 500, "", {}},
        {"not json", ScriptedFailure::not_json(path), 502, "<!DOCTYPE html>", {}},
        {"429", ScriptedFailure::too_many_requests(path, "7"), 429,
         R"({"code":"too_many_requests")", "Retry-After: 7"},
        {"redirect", redirect, 302, "",
         "Location: http://127.0.0.1:" + std::to_string(server_->port()) + path},
        {"delay", ScriptedFailure::delayed(path, 50ms), 200, R"({"config")", {}},
    };
    // Each row sends two requests to the same path: the first meets the scripted failure, the
    // second must get a normal 200. For the 429 row that is 429 with Retry-After 7, then 200. A
    // script left over would spoil the next row, so the pending count must be back to zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->script(c.failure);
        auto cli = client();
        // The redirect row checks the 302 itself, so the client must not go on to the Location
        // target.
        cli->set_follow_location(false);
        auto res = cli->Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body.substr(0, c.body_prefix.size()), c.body_prefix);
        // Any body begins with an empty prefix, so the comparison above would pass for these rows
        // whatever came back.
        if (c.body_prefix.empty()) {
            EXPECT_EQ(res->body, "");
        }
        if (c.header) {
            // Splits at the first colon followed by a space: "Retry-After: 7" splits at index 11,
            // giving the name before it and "7" from index 13. The colons inside the redirect URL
            // have no space after them and come later anyway.
            auto colon = c.header->find(": ");
            EXPECT_EQ(res->get_header_value(c.header->substr(0, colon)),
                      c.header->substr(colon + 2));
        }
        auto again = client()->Get(path);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
        EXPECT_EQ(server_->pending_scripts(), 0u);
    }
}

TEST_F(FakeServerTest, TruncatedReplyDropsTheConnectionShortOfItsLength) {
    server_->add_blob(3, std::string(10000, 'x'));
    auto tokens = login();
    // A blob's path is its package id followed by the SHA-256 of its content, so the script and
    // the request below build the same path from the same 10000 bytes.
    server_->script(ScriptedFailure::truncated("/api/launcher/patch/blob/3/" +
                                               sha256_hex(std::string(10000, 'x'))));
    std::string received;
    // The receiver collects bytes as they arrive, so the partial body can be measured even though
    // the call as a whole fails. Returning true tells the client to keep reading.
    auto res = client()->Get("/api/launcher/patch/blob/3/" + sha256_hex(std::string(10000, 'x')),
                             bearer(tokens.access_token), [&](const char* data, size_t size) {
                                 received.append(data, size);
                                 return true;
                             });
    EXPECT_FALSE(res);
    EXPECT_LT(received.size(), 10000u);
}

// Follows one session through expiry: the script kills the access token, a plain retry still
// fails, a refresh yields a working token, and presenting the old refresh token again is refused.
TEST_F(FakeServerTest, ExpiredTokenNeedsARefreshAndRefreshTokensAreSingleUse) {
    auto tokens = login();
    server_->script(ScriptedFailure::expired_token("/api/launcher/games"));
    auto first = client()->Get("/api/launcher/games", bearer(tokens.access_token));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 401);
    EXPECT_EQ(Json::parse(first->body)["code"], "token_expired");
    // The script is used up, but the token stays dead: only the refresh path helps.
    auto retry = client()->Get("/api/launcher/games", bearer(tokens.access_token));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->status, 401);

    auto refresh =
        client()->Post("/api/launcher/auth/refresh",
                       Json{{"refreshToken", tokens.refresh_token}}.dump(), "application/json");
    ASSERT_TRUE(refresh);
    ASSERT_EQ(refresh->status, 200);
    std::string renewed = Json::parse(refresh->body)["accessToken"];
    auto after = client()->Get("/api/launcher/games", bearer(renewed));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);

    // The successful refresh above consumed this token, so the same request body that got 200 must
    // now get 401.
    auto reused =
        client()->Post("/api/launcher/auth/refresh",
                       Json{{"refreshToken", tokens.refresh_token}}.dump(), "application/json");
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status, 401);
}

TEST_F(FakeServerTest, ManifestAnswers304ForAMatchingEtag) {
    server_->set_manifest(9, Json{{"package", {{"id", 90}}}, {"files", Json::array()}});
    auto tokens = login();
    auto first =
        client()->Get("/api/launcher/patch/manifest?gameId=9", bearer(tokens.access_token));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    std::string etag = first->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(Json::parse(first->body)["package"]["id"], 90);

    auto headers = bearer(tokens.access_token);
    // The tag goes back exactly as received, including any quotes it carries.
    headers.emplace("if-none-match", etag);
    auto same = client()->Get("/api/launcher/patch/manifest?gameId=9", headers);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 304);
    EXPECT_EQ(same->body, "");

    // Replacing the manifest for the same game must change its tag. The headers still hold the old
    // one, so the request that just got 304 now gets a full 200 reply.
    server_->set_manifest(9, Json{{"package", {{"id", 91}}}});
    auto changed = client()->Get("/api/launcher/patch/manifest?gameId=9", headers);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), etag);
}

// Drives the server through its HTTP control path instead of direct calls. The prefix script
// covers the login-appearance request, and retryAfterBody comes back as retryAfter in the JSON
// body.
TEST_F(FakeServerTest, ControlPathScriptsFailuresAndListsTheLog) {
    auto script = client()->Post(
        "/__control/script",
        R"({"path":"/api/launcher/","match":"prefix","status":429,"retryAfterBody":10})",
        "application/json");
    ASSERT_TRUE(script);
    ASSERT_EQ(script->status, 200) << script->body;

    auto limited = client()->Get("/api/launcher/login-appearance");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(Json::parse(limited->body)["retryAfter"], 10);

    auto bad = client()->Post("/__control/script", R"({"path":"/x","body":"sideways"})",
                              "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);

    auto log = client()->Get("/__control/requests");
    ASSERT_TRUE(log);
    Json list = Json::parse(log->body)["requests"];
    ASSERT_EQ(list.size(), 1u);  // control requests are not logged
    EXPECT_EQ(list[0]["path"], "/api/launcher/login-appearance");
    EXPECT_EQ(list[0]["status"], 429);
}

// A once-only offer goes when a launcher reports its version installed; a plain one stays.
TEST_F(FakeServerTest, OnceOnlyUpdateOfferIsTakenBackWhenInstalled) {
    // Gives -1 when no reply arrives, which matches no expected status, so a lost connection shows
    // up as a failed comparison.
    auto status_of_check = [&] {
        auto res = client()->Get("/api/launcher/update/check?currentVersion=0.9.8");
        return res ? res->status : -1;
    };
    // A failed ASSERT leaves only this lambda; the test itself carries on with its next step.
    auto report = [&](const char* event, const char* version) {
        auto res = client()->Post("/api/launcher/update/event",
                                  Json{{"event", event}, {"toVersion", version}}.dump(),
                                  "application/json");
        ASSERT_TRUE(res && res->status == 200);
    };
    const std::string offer = Json{{"version", "0.9.9"}, {"url", "https://x/p"}}.dump();
    // Both passes report a download start and an install of another version, 1.0.0, and neither
    // may withdraw the 0.9.9 offer. Reporting 0.9.9 installed then leaves the plain offer at 200
    // and turns the once-only one into 204. The 204 also shows that the second offer replaced the
    // plain one still standing from the first pass.
    for (const char* control : {"/__control/update", "/__control/update-once"}) {
        ASSERT_EQ(client()->Post(control, offer, "application/json")->status, 200);
        report("download_start", "0.9.9");
        report("install_ok", "1.0.0");
        EXPECT_EQ(status_of_check(), 200) << control;
        report("install_ok", "0.9.9");
        EXPECT_EQ(status_of_check(), std::string(control).ends_with("once") ? 204 : 200) << control;
    }
}

TEST_F(FakeServerTest, InstallPathsMoveTheConfigurationToReady) {
    // The JSON library turns a braced list of pairs whose first items are strings into an object,
    // so steps becomes an object with the keys main and mod.
    server_->set_install_config(
        4,
        Json{{"layout", "dual"}, {"steps", {{"main", Json::object()}, {"mod", Json::object()}}}});
    auto tokens = login();
    // Returns null JSON when no reply arrives; the field comparisons that follow then fail without
    // a missing reply being dereferenced.
    auto post = [&](const Json& body) {
        auto res = client()->Post("/api/launcher/install", bearer(tokens.access_token), body.dump(),
                                  "application/json");
        return res ? Json::parse(res->body) : Json();
    };
    // With both steps configured, the main path alone moves the status only to pending_mod; the
    // mod path, sent separately, completes it.
    Json main = post(Json{{"gameId", 4}, {"mainPath", "/games/four"}});
    EXPECT_EQ(main["status"], "pending_mod");
    EXPECT_EQ(main["nextStep"], "mod");
    Json mod = post(Json{{"gameId", 4}, {"modPath", "/games/four/mods"}});
    EXPECT_EQ(mod["status"], "ready");

    auto get = client()->Get("/api/launcher/install?gameId=4", bearer(tokens.access_token));
    ASSERT_TRUE(get);
    EXPECT_EQ(Json::parse(get->body)["steps"]["main"]["path"], "/games/four");
    // No configuration was set for game 5, so this is 404 and not an empty configuration.
    auto unknown = client()->Get("/api/launcher/install?gameId=5", bearer(tokens.access_token));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(FakeServerTest, StopCutsAPendingDelayShort) {
    server_->script(ScriptedFailure::delayed("/api/launcher/login-appearance", 10min));
    std::thread request([&] {
        auto res = client()->Get("/api/launcher/login-appearance");
        EXPECT_FALSE(res && res->status == 200);
    });
    // The request has to reach the server before stop() is called, or there would be no delay to
    // interrupt. This relies on a request being counted while its delay is still running.
    while (server_->request_count("/api/launcher/login-appearance") == 0) {
        std::this_thread::sleep_for(5ms);
    }
    server_->stop();  // would hang for ten minutes if the delay ignored it
    // The thread uses the fixture's server and must end before the fixture goes away; destroying a
    // thread that is still joinable would also terminate the process.
    request.join();
}

TEST(FakeServerFixtures, DemoFolderLoadsAndItsUserSignsIn) {
    FakeServerOptions options;
    options.state_dir = shared_state_dir();
    FakeServer server(options);
    // The folder is a compile-time macro, and its content is loaded before the server starts, so
    // the first request already sees the demo user and manifests.
    auto loaded = server.load_fixture_dir(KESTOVA_DEMO_FIXTURES_DIR);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    ASSERT_TRUE(server.start().ok());
    httplib::SSLClient cli("127.0.0.1", server.port());
    cli.set_ca_cert_path(server.ca_file().c_str());
    cli.enable_server_certificate_verification(true);

    // The credentials the demo script prints.
    auto login = cli.Post("/api/launcher/auth/login",
                          R"({"email":"demo@kestova.test","password":"demo-pass-2024"})",
                          "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    httplib::Headers auth{
        {"Authorization", "Bearer " + Json::parse(login->body)["accessToken"].get<std::string>()}};

    // Every blob the demo manifest names is served, and its bytes match its name.
    auto manifest = cli.Get("/api/launcher/patch/manifest?gameId=101", auth);
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->status, 200);
    Json body = Json::parse(manifest->body);
    // With an empty list the loop below would pass without checking a single blob.
    ASSERT_FALSE(body["files"].empty());
    // Fetches each blob under the manifest's package id and hashes the bytes as served. The name
    // and sizeCipher therefore both describe the served form of the file.
    for (const auto& file : body["files"]) {
        std::string name = file["blobName"];
        auto blob =
            cli.Get("/api/launcher/patch/blob/" +
                        std::to_string(body["package"]["id"].get<std::int64_t>()) + "/" + name,
                    auth);
        ASSERT_TRUE(blob);
        EXPECT_EQ(blob->status, 200);
        EXPECT_EQ(sha256_hex(blob->body), name);
        EXPECT_EQ(blob->body.size(), file["sizeCipher"].get<std::size_t>());
    }
    // No install path has been posted to this server, so the configuration is still at its
    // starting status.
    EXPECT_EQ((*server.install_config(101))["status"], "pending");

    // The trailer the statistics name is served, though the demo's media file is a link.
    auto stats = cli.Get("/api/launcher/playtime?gameId=101", auth);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->status, 200);
    std::string trailer = Json::parse(stats->body)["game"]["trailerUrl"];
    auto trailer_path = trailer.substr(trailer.find("/media/"));
    // Sent without the Authorization header, so media must be served to a client that hasn't
    // signed in.
    auto video = cli.Get(trailer_path);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->status, 200) << trailer_path;
    // file_size follows symbolic links, so the body is compared with the size of the real video
    // and not of the link.
    EXPECT_EQ(video->body.size(),
              fs::file_size(fs::path(KESTOVA_DEMO_FIXTURES_DIR) / "media/trailer.webm"));
}

}  // namespace
}  // namespace kestova::fake
