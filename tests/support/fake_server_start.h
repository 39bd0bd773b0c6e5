#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fake-server/fake_server.h"

namespace kestova::testing {

inline constexpr const char* kTestAccount = "u@kestova.test";
inline constexpr const char* kTestPassword = "secret";

// A fake API server on 127.0.0.1 with the one test account, its state and CA in `state_dir`;
// null (and a test failure) when it does not start.
inline std::unique_ptr<fake::FakeServer> start_fake_server(const std::filesystem::path& state_dir) {
    fake::FakeServerOptions options;
    options.state_dir = state_dir;
    auto server = std::make_unique<fake::FakeServer>(options);
    server->add_user({kTestAccount, kTestPassword, {{"id", 1}}});
    if (!server->start().ok()) {
        ADD_FAILURE() << "the fake server did not start";
        return nullptr;
    }
    return server;
}

}  // namespace kestova::testing
