#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "api/api_client.h"
#include "fake-server/fake_server.h"

namespace kestova::testing {

inline constexpr const char* kTestAccount = "u@kestova.test";

// A fake API server on 127.0.0.1 with the one test account, its state and CA in `state_dir`;
// null (and a test failure) when it does not start.
inline std::unique_ptr<fake::FakeServer> start_fake_server(const std::filesystem::path& state_dir) {
    fake::FakeServerOptions options;
    options.state_dir = state_dir;
    auto server = std::make_unique<fake::FakeServer>(options);
    server->add_user({kTestAccount, "secret", {}});
    if (!server->start().ok()) {
        ADD_FAILURE() << "the fake server did not start";
        return nullptr;
    }
    return server;
}

enum class Session { SignedIn, SignedOut };

// Signs `api` in as the test account with tokens the server issues.
inline void sign_in(fake::FakeServer& server, ApiClient& api) {
    auto tokens = server.issue_tokens(kTestAccount);
    api.begin_session({tokens.access_token, tokens.refresh_token, kTestAccount});
}

// A client of `server` that trusts its CA; `http` carries the test's own limits.
inline std::shared_ptr<ApiClient> fake_server_client(fake::FakeServer& server, Session session,
                                                     HttpClientOptions http = {}) {
    http.user_agent = "KestovaLauncher/test";
    http.extra_ca_file = server.ca_file();
    auto made = ApiClient::create(server.url(), "test-box", http);
    if (!made.ok()) {
        ADD_FAILURE() << "no client for the fake server";
        return nullptr;
    }
    if (session == Session::SignedIn)
        sign_in(server, **made);
    return *made;
}

}  // namespace kestova::testing
