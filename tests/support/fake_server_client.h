#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "api/api_client.h"
#include "fake-server/fake_server.h"
#include "support/fake_server_start.h"

namespace kestova::testing {

enum class Session { SignedIn, SignedOut };

// Signs `api` in as the test account with tokens the server issues.
inline void sign_in(fake::FakeServer& server, ApiClient& api) {
    auto tokens = server.issue_tokens(kTestAccount);
    api.begin_session({tokens.access_token, tokens.refresh_token, kTestAccount});
}

// A client of `server` that trusts its CA; `http` carries the test's own limits. Its events go to
// `diagnostics` (by default a log of its own).
inline std::shared_ptr<ApiClient> fake_server_client(
    Env& env, fake::FakeServer& server, Session session, HttpClientOptions http = {},
    std::shared_ptr<Diagnostics> diagnostics = std::make_shared<Diagnostics>()) {
    http.user_agent = "KestovaLauncher/test";
    http.extra_ca_file = server.ca_file();
    auto made = ApiClient::create(env, server.url(), "test-box", http, std::move(diagnostics));
    if (!made.ok()) {
        ADD_FAILURE() << "no client for the fake server";
        return nullptr;
    }
    if (session == Session::SignedIn)
        sign_in(server, **made);
    return *made;
}

}  // namespace kestova::testing
