/*
 * Runs api_request against a local HTTPS server and checks both what the caller gets back and what
 * reached the wire. A typical test installs a handler, begins a session with made-up tokens, makes
 * a call and then reads the server's request log. The handler has to be in place before the call,
 * because the server answers 404 without one. The cases cover headers and escaping, the refresh
 * after a 401, timeouts, certificates, proxies, redirects and the cooldown after a 429.
 */
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "api/commands.h"
#include "api/governor.h"
#include "base/event_sink.h"
#include "integration/api/api_fixture.h"
#include "integration/api/raw_tls_capture.h"
#include "support/fake_governor_clock.h"

namespace kestova::testing {
namespace {

using RequestCore = ApiFixture;

// No session is begun here, so the call has to fail inside the client. The empty log shows that
// not even a refresh was tried.
TEST_F(RequestCore, SignedOutSendsNothing) {
    auto result = api_request(*client, "GET", "/api/launcher/games", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ApiError::Kind::NotSignedIn);
    EXPECT_TRUE(server.requests().empty());
}

// The path is passed unescaped and has to arrive escaped: a space becomes %20 and é becomes its
// two UTF-8 bytes, %C3%A9, while the question mark and equals sign keep their meaning as
// separators. The second call passes the method in lower case and expects GET.
TEST_F(RequestCore, AuthorisedRequestHeadersAndBody) {
    server.handle([](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, {{"ok", true}});
    });
    client->begin_session({"A1", "R1", "e@x"});
    ASSERT_TRUE(api_request(*client, "PATCH", "/api/launcher/x y/é?q=a b", Json{{"k", 1}}).ok());
    ASSERT_TRUE(api_request(*client, "get", "/api/launcher/plain", std::nullopt).ok());
    auto log = server.requests();
    // This has to be an ASSERT, because the lines below index both entries.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "PATCH");
    EXPECT_EQ(log[0].target, "/api/launcher/x%20y/%C3%A9?q=a%20b");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer A1");
    EXPECT_EQ(log[0].header("x-launcher-version"), "0.9.8");
    EXPECT_EQ(log[0].header("x-launcher-codecs"), "brotli,zstd");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("User-Agent"), "KestovaLauncher/0.9.8");
    EXPECT_EQ(log[0].header("Accept"), "*/*");
    // No compressed transfer is asked for through the standard header; the codecs are named only
    // in x-launcher-codecs.
    EXPECT_FALSE(log[0].has_header("Accept-Encoding"));
    EXPECT_EQ(log[0].body, R"({"k":1})");
    EXPECT_EQ(log[1].method, "GET");
    // Without a body there is no Content-Type. The device label is absent from this ordinary
    // request, while the sign-in and refresh requests are expected to carry it.
    EXPECT_FALSE(log[1].has_header("Content-Type"));
    EXPECT_FALSE(log[1].has_header("x-device-label"));
}

// The path under test is a 401 for the stale token, one refresh with R1, and then the same POST
// again with the new token. The caller sees only the final success.
TEST_F(RequestCore, ExpiredTokenIsRefreshedOnceAndRetried) {
    serve_auth();
    generation = 1;
    client->begin_session({"stale", "R1", "e@x"});
    auto me = api_request(*client, "POST", "/api/launcher/auth/me", Json{{"same", "body"}});
    ASSERT_TRUE(me.ok()) << me.error().text();
    EXPECT_EQ(client->session()->access_token, "A2");
    // Replacing the tokens must not lose the email that the session began with.
    EXPECT_EQ(client->session()->email, "e@x");
    auto refreshes = server.requests_to("/api/launcher/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    // The refresh goes out without the expired access token and identifies the device instead.
    EXPECT_FALSE(refreshes[0].has_header("Authorization"));
    EXPECT_EQ(refreshes[0].header("x-device-label"), "test-box");
    EXPECT_EQ(refreshes[0].header("x-device-platform"), "Windows");
    auto tries = server.requests_to("/api/launcher/auth/me");
    ASSERT_EQ(tries.size(), 2u);
    // The retry has to repeat the original body; a body used up by the first try would show here.
    EXPECT_EQ(tries[1].body, tries[0].body);
    EXPECT_EQ(tries[1].header("Authorization"), "Bearer A2");
}

// The handler answers 401 whatever the token is, so the retry with A2 fails as well. One refresh
// and two tries are the limit: a client that refreshed on each 401 would go round without end, and
// the counts would show it.
TEST_F(RequestCore, SecondUnauthorisedIsTheError) {
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/launcher/auth/refresh") {
            send_json(res, 200, {{"accessToken", "A2"}, {"refreshToken", "R2"}});
        } else {
            send_json(res, 401, {{"code", "expired"}, {"error", "دوباره"}});
        }
    });
    client->begin_session({"A1", "R1", "e@x"});
    auto result = api_request(*client, "GET", "/api/launcher/games", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is_server_status(401));
    EXPECT_EQ(server.requests_to("/api/launcher/auth/refresh").size(), 1u);
    EXPECT_EQ(server.requests_to("/api/launcher/games").size(), 2u);
}

// The 401 carries no body, so the refresh has to be triggered by the status alone and not by a
// parsed error. The retry is answered 200, also without a body, and an empty success reads as JSON
// null.
TEST_F(RequestCore, EmptyUnauthorisedReplyAlsoRefreshes) {
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/launcher/auth/refresh") {
            send_json(res, 200, {{"accessToken", "A2"}, {"refreshToken", "R2"}});
        } else {
            res.status = req.get_header_value("Authorization") == "Bearer A2" ? 200 : 401;
        }
    });
    client->begin_session({"A1", "R1", "e@x"});
    auto result = api_request(*client, "GET", "/api/launcher/games", std::nullopt);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), Json(nullptr));
}

// A refresh reply counts only if both tokens are there as strings. One reply lacks refreshToken
// and the other has the number 5 in its place. Taking over A2 alone would leave a session that
// mixes two token pairs, so the access token has to remain A1.
TEST_F(RequestCore, UnusableRefreshReplyKeepsTheOldSession) {
    for (Json refresh_reply :
         {Json{{"accessToken", "A2"}}, Json{{"accessToken", "A2"}, {"refreshToken", 5}}}) {
        server.handle([refresh_reply](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/api/launcher/auth/refresh") {
                send_json(res, 200, refresh_reply);
            } else {
                send_json(res, 401, {{"error", "x"}});
            }
        });
        // Begins again from the same pair, so that a round does not depend on what the one before
        // it left.
        client->begin_session({"A1", "R1", "e@x"});
        auto result = api_request(*client, "GET", "/api/launcher/games", std::nullopt);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, ApiError::Kind::UnexpectedResponse);
        EXPECT_EQ(client->session()->access_token, "A1");
    }
}

// The page hears that the session is gone only when the server itself refused the refresh; the
// session stays either way.
TEST_F(RequestCore, RefusedRefreshIsToldToThePage) {
    // One refresh reply and the event payloads it should lead to; an empty list means that the
    // page hears nothing.
    struct Case {
        int status;
        Json refresh_reply;
        std::vector<std::string> told;
    };
    // The 400, 401 and 403 replies count as refusals and pass the server's own message on. A 408
    // is silent although it is in the 4xx range, so a plain test for 400 to 499 would break that
    // row. The 503 and the 200 without a refreshToken are silent too.
    const std::vector<Case> cases = {
        {401,
         {{"code", "invalid_refresh_token"}, {"error", "نشست شما معتبر نیست."}},
         {R"({"message":"نشست شما معتبر نیست."})"}},
        {400, {{"error", "bad token"}}, {R"({"message":"bad token"})"}},
        {403, {{"error", "no"}}, {R"({"message":"no"})"}},
        {408, {{"error", "late"}}, {}},
        {503, {{"error", "down"}}, {}},
        {200, {{"accessToken", "A2"}}, {}},
    };
    // Guards the list, which the sink fills and the loop clears and reads, so the test does not
    // depend on the thread that the sink is called on.
    std::mutex mutex;
    std::vector<std::string> told;
    diag->events.set_sink([&](std::string_view name, const OrderedJson& payload) {
        std::lock_guard lock(mutex);
        if (name == kSessionExpiredEvent)
            told.push_back(dump_compact(payload));
    });
    for (const auto& c : cases) {
        server.handle([&c](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/api/launcher/auth/refresh") {
                send_json(res, c.status, c.refresh_reply);
            } else {
                send_json(res, 401, {{"error", "expired"}});
            }
        });
        {
            // The lock ends with this block, before the request. The sink takes the same mutex,
            // which is not recursive, so holding it during the call could deadlock.
            std::lock_guard lock(mutex);
            told.clear();
        }
        client->begin_session({"A1", "R1", "e@x"});
        EXPECT_FALSE(api_request(*client, "GET", "/api/launcher/games", std::nullopt).ok());
        std::lock_guard lock(mutex);
        EXPECT_EQ(told, c.told) << c.status;
        EXPECT_EQ(client->session()->refresh_token, "R1") << c.status;
    }
    // The sink refers to local variables of this test, while diag belongs to the fixture, so the
    // sink has to be removed before they go out of scope.
    diag->events.set_sink(nullptr);
}

// The client allows 300 ms in total and the handler sends nothing until the gate opens, so the
// call can end only by the timeout.
TEST_F(RequestCore, TotalTimeoutCoversASlowReply) {
    // The reply waits until the client has given up, however slowly the machine runs. The
    // state is shared with the handler: on a loaded machine the request may reach it only
    // after the client gave up and this test's body has ended.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool gave_up = false;
    };
    auto gate = std::make_shared<Gate>();
    server.handle([gate](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(gate->mutex);
        // The 60 seconds are a way out: if the client never gave up, the handler would answer in
        // the end and the checks below would fail instead of the test hanging.
        gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->gave_up; });
        send_json(res, 200, {});
    });
    auto quick = make_client({}, std::chrono::milliseconds(300));
    quick->begin_session({"A1", "R1", "e@x"});
    auto result = api_request(*quick, "GET", "/api/launcher/slow", std::nullopt);
    {
        // The gate is opened before the first ASSERT, which could otherwise return and leave the
        // handler waiting. Setting the flag under the mutex keeps the wake-up from falling between
        // the handler's test of the flag and its sleep.
        std::lock_guard lock(gate->mutex);
        gate->gave_up = true;
    }
    gate->changed.notify_all();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ApiError::Kind::Network);
    EXPECT_NE(result.error().text().find("network error: "), std::string::npos);
}

// This client gets default options, so the test CA is not among its trusted certificates. The TLS
// handshake fails before any HTTP is sent, which is why the log stays empty.
TEST_F(RequestCore, UntrustedCertificateIsANetworkFailure) {
    auto made = ApiClient::create(root.env(), server.base_url(), "box", HttpClientOptions{}, diag);
    ASSERT_TRUE(made.ok());
    made.value()->begin_session({"A1", "R1", "e@x"});
    auto result = api_request(*made.value(), "GET", "/api/launcher/x", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ApiError::Kind::Network);
    EXPECT_TRUE(server.requests().empty());
}

// The client exists before either block sets its variables, so the proxy settings have to be read
// at request time and not once at creation.
TEST_F(RequestCore, ProxyFromUpperCaseEnvironmentAndNoProxy) {
    client->begin_session({"A1", "R1", "e@x"});
    server.handle([](const httplib::Request&, httplib::Response& res) { send_json(res, 200, {}); });
    {
        ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:9");
        // Both spellings are removed, since a bypass list from the machine's own environment could
        // let the request go round the dead proxy and succeed.
        ScopedEnv none("NO_PROXY", std::nullopt);
        ScopedEnv none_lower("no_proxy", std::nullopt);
        auto result = api_request(*client, "GET", "/api/launcher/x", std::nullopt);
        ASSERT_FALSE(result.ok()) << "the dead proxy was not used";
        EXPECT_EQ(result.error().kind, ApiError::Kind::Network);
    }
    {
        // Now the lower-case name sets the same dead proxy, and success shows that NO_PROXY
        // matched the host and the request went direct.
        ScopedEnv proxy("https_proxy", "http://127.0.0.1:9");
        ScopedEnv bypass("NO_PROXY", "127.0.0.1");
        EXPECT_TRUE(api_request(*client, "GET", "/api/launcher/x", std::nullopt).ok());
    }
}

// Redirects go to https only, and the token and body stay with the request's own origin.
TEST_F(RequestCore, RedirectRules) {
    std::string same = server.base_url();
    // The same server under another host name. That makes it a different origin, yet its requests
    // land in the same log.
    std::string other = "https://localhost:" + std::to_string(server.port());
    server.handle([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/launcher/to-other") {
            res.set_redirect(other + "/api/launcher/landed", 302);
        } else if (req.path == "/api/launcher/to-same") {
            // A 307 tells the client to repeat the method and the body, unlike a 302, so this
            // tests that both survive.
            res.set_redirect("/api/launcher/landed", 307);
        } else if (req.path == "/api/launcher/post-to-other") {
            res.set_redirect(other + "/api/launcher/landed", 307);
        } else if (req.path == "/api/launcher/to-http") {
            res.set_redirect("http://127.0.0.1:" + std::to_string(9) + "/x", 302);
        } else {
            send_json(res, 200, {{"landed", true}});
        }
    });
    client->begin_session({"A1", "R1", "e@x"});

    // The redirect to another origin is followed, but the bearer token must not go along.
    ASSERT_TRUE(api_request(*client, "GET", "/api/launcher/to-other", std::nullopt).ok());
    auto landed = server.requests_to("/api/launcher/landed");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_FALSE(landed[0].has_header("Authorization"));
    // Clearing between the steps lets the next one expect exactly one landed request.
    server.clear_log();

    ASSERT_TRUE(api_request(*client, "POST", "/api/launcher/to-same", Json{{"b", 1}}).ok());
    landed = server.requests_to("/api/launcher/landed");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].method, "POST");
    EXPECT_EQ(landed[0].body, R"({"b":1})");
    EXPECT_EQ(landed[0].header("Authorization"), "Bearer A1");
    server.clear_log();

    // Following this 307 would mean sending the body to another origin, so the call fails and the
    // target is never asked.
    auto refused = api_request(*client, "POST", "/api/launcher/post-to-other", Json{{"b", 1}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ApiError::Kind::Network);
    EXPECT_TRUE(server.requests_to("/api/launcher/landed").empty());

    // A step down from https to http fails even though the request has no body.
    auto plain = api_request(*client, "GET", "/api/launcher/to-http", std::nullopt);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().kind, ApiError::Kind::Network);
}

// /hops/N redirects to /hops/N-1; /hops/0 answers.
TEST_F(RequestCore, TenRedirectsAreFollowedAndTheEleventhRefused) {
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        // Takes the number after the fixed prefix, so /api/launcher/hops/10 gives 10.
        int left = std::stoi(req.path.substr(std::string("/api/launcher/hops/").size()));
        if (left > 0) {
            res.set_redirect("/api/launcher/hops/" + std::to_string(left - 1), 302);
        } else {
            send_json(res, 200, {{"landed", true}});
        }
    });
    client->begin_session({"A1", "R1", "e@x"});
    // Starting at 10, the redirects lead through 9 down to 0: ten redirects and eleven requests.
    auto ten = api_request(*client, "GET", "/api/launcher/hops/10", std::nullopt);
    ASSERT_TRUE(ten.ok()) << ten.error().text();
    EXPECT_EQ((*ten)["landed"], true);
    server.clear_log();
    auto eleven = api_request(*client, "GET", "/api/launcher/hops/11", std::nullopt);
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error().kind, ApiError::Kind::Network);
    // Starting at 11, the targets 11 down to 1 are asked, which makes eleven requests. The reply
    // of hops/1 is the eleventh redirect, and hops/0 is not requested.
    EXPECT_EQ(server.requests().size(), 11u) << "the eleventh target is never asked";
}

// Checks the request as raw text, so that the request line, the header lines and the end of the
// body can be compared as sent. The body {"q":"x"} is 9 bytes long, which is the Content-Length
// expected below.
TEST_F(RequestCore, GetWithABodySendsTheBodyAndItsType) {
    // The capture uses the server's certificate and key, so the same CA file makes the client
    // trust it.
    RawTlsCapture capture(server.cert_file(), server.key_file());
    HttpClientOptions options;
    options.user_agent = "KestovaLauncher/0.9.8";
    options.extra_ca_file = server.ca_file();
    auto made = ApiClient::create(root.env(), "https://127.0.0.1:" + std::to_string(capture.port()),
                                  "box", options, diag);
    ASSERT_TRUE(made.ok());
    (*made)->begin_session({"A1", "R1", "e@x"});
    auto reply = api_request(**made, "GET", "/api/launcher/search", Json{{"q", "x"}});
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    const std::string& request = capture.request();
    EXPECT_TRUE(request.starts_with("GET /api/launcher/search HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nContent-Length: 9\r\n"), std::string::npos);
    EXPECT_TRUE(request.ends_with("\r\n\r\n{\"q\":\"x\"}")) << request;
}

TEST_F(RequestCore, TooManyRequestsStartsTheCooldown) {
    // The fake clock is in place before the request, so the remaining time can be compared
    // exactly: a Retry-After of 3 leaves 3 seconds.
    FakeGovernorClock clock;
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Retry-After", "3");
        send_json(res, 429, {{"code", "slow_down"}, {"error", "آهسته"}});
    });
    client->begin_session({"A1", "R1", "e@x"});
    auto result = api_request(*client, "GET", "/api/launcher/x", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is_server_status(429));
    EXPECT_TRUE(cooldown_active());
    EXPECT_EQ(cooldown_remaining_secs(), 3u);
}

// With neither a Retry-After header nor a body, the cooldown falls back to 5 seconds and the error
// to the fallback message.
TEST_F(RequestCore, EmptyTooManyRequestsStartsTheDefaultCooldown) {
    FakeGovernorClock clock;
    server.handle([](const httplib::Request&, httplib::Response& res) { res.status = 429; });
    client->begin_session({"A1", "R1", "e@x"});
    auto result = api_request(*client, "GET", "/api/launcher/x", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, kFallbackServerMessage);
    EXPECT_EQ(cooldown_remaining_secs(), 5u);
}

}  // namespace
}  // namespace kestova::testing
