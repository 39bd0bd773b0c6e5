/*
 * Gives API tests an ApiClient wired to a TLS server whose replies each test scripts. A test
 * either installs its own handler on the server or calls serve_auth, which answers the auth paths
 * and passes the rest on to `other`. The client is built while the fixture is constructed, so it
 * exists before the test body runs, but the server has no auth replies until serve_auth is called.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "api/api_client.h"
#include "integration/api/tls_test_server.h"
#include "support/temp_folder.h"

namespace kestova::testing {

inline void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// A data root of its own, no proxies, a fresh server and a signed-out client.
class ApiFixture : public ::testing::Test {
protected:
    // Can be called again for a further client with other connection settings; such clients share
    // the fixture's data root, server and diagnostics.
    std::shared_ptr<ApiClient> make_client(
        std::vector<std::string> connect_to = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        HttpClientOptions options;
        options.user_agent = "KestovaLauncher/0.9.8";
        options.total_timeout = timeout;
        options.extra_ca_file = server.ca_file();
        options.connect_to = std::move(connect_to);
        auto made = ApiClient::create(root.env(), server.base_url(), "test-box", options, diag);
        EXPECT_TRUE(made.ok());
        return made.value();
    }

    // The server's auth paths: login gives A1/R1, each refresh the next pair, and /auth/me
    // wants the newest access token.
    void serve_auth() {
        // The handler looks up `other` on each request, so a test may set it after this call. It
        // captures the fixture itself and must not be used once the fixture is gone.
        server.handle([this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/api/launcher/auth/login") {
                auto body = Json::parse(req.body);
                if (body["password"] != "pass word") {
                    send_json(res, 401, {{"code", "bad_credentials"}, {"error", "رمز نادرست"}});
                    return;
                }
                // A new login restarts the numbering, so after R3 a fresh sign-in makes R1 the one
                // accepted refresh token again.
                generation = 1;
                send_json(res, 200,
                          {{"accessToken", "A1"}, {"refreshToken", "R1"}, {"user", {{"id", 7}}}});
            } else if (req.path == "/api/launcher/auth/refresh") {
                auto body = Json::parse(req.body);
                // With generation 1, R1 is accepted, generation becomes 2 and the reply carries
                // A2/R2. Sending R1 a second time then gets 401, because only R2 matches.
                int n = generation.load();
                if (body["refreshToken"] != "R" + std::to_string(n)) {
                    send_json(res, 401, {{"code", "bad_refresh"}, {"error", "expired"}});
                    return;
                }
                generation = n + 1;
                send_json(res, 200,
                          {{"accessToken", "A" + std::to_string(n + 1)},
                           {"refreshToken", "R" + std::to_string(n + 1)}});
            } else if (req.path == "/api/launcher/auth/me") {
                if (req.get_header_value("Authorization") !=
                    "Bearer A" + std::to_string(generation.load())) {
                    send_json(res, 401, {{"code", "expired"}, {"error", "expired"}});
                    return;
                }
                send_json(res, 200, {{"user", {{"id", 7}}}});
            } else if (req.path == "/api/launcher/auth/logout") {
                res.status = 204;
            } else if (other) {
                other(req, res);
            } else {
                res.status = 404;
            }
        });
    }

    TempDataRoot root;
    ScopedEnv no_https_proxy{"HTTPS_PROXY", std::nullopt};
    ScopedEnv no_https_proxy_lower{"https_proxy", std::nullopt};
    ScopedEnv no_all_proxy{"ALL_PROXY", std::nullopt};
    ScopedEnv no_all_proxy_lower{"all_proxy", std::nullopt};
    TlsTestServer server;
    // The log, events and trace of the fixture's clients.
    std::shared_ptr<Diagnostics> diag = std::make_shared<Diagnostics>();
    // make_client reads root, server and diag, and members are initialised in declaration order,
    // so the client must stay below those three.
    std::shared_ptr<ApiClient> client = make_client();
    // Number of the newest token pair, 0 until a login. Atomic because the handler answers
    // requests away from the thread that runs the test.
    std::atomic<int> generation{0};
    TlsTestServer::Handler other;
};

}  // namespace kestova::testing
