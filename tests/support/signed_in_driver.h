#pragma once

// For test binaries that start the headless driver (KESTOVA_HEADLESS_BINARY) against the fake
// server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake-server/fake_server.h"
#include "support/fake_server_start.h"
#include "support/live_driver.h"

namespace kestova::testing {

// The driver's command line for `server`: its address and its CA.
inline std::vector<std::string> driver_argv(const fake::FakeServer& server) {
    return {KESTOVA_HEADLESS_BINARY, "--base-url", server.url(), "--ca-file",
            server.ca_file().string()};
}

// Signs `driver` in as the test account; false, with the answer told, when it is refused.
inline bool sign_in(LiveDriver& driver) {
    const Json login =
        driver.call("auth_login", {{"email", kTestAccount}, {"password", kTestPassword}});
    EXPECT_TRUE(login.contains("ok")) << login.dump();
    return login.contains("ok");
}

}  // namespace kestova::testing
