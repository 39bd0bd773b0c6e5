// The launcher's own client against the fake: the two must agree on TLS, paths and shapes.

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/commands.h"
#include "fake-server/fake_server.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

using fake::FakeServer;
using fake::FakeUser;
using fake::ScriptedFailure;
using testing::ScopedEnv;
using testing::TempDataRoot;
using testing::TempFolder;

// Runs the real ApiClient over TLS against a FakeServer, so a disagreement on certificates, paths
// or JSON shapes fails here. SetUp seeds one user, one game and its install config and starts the
// server, and only then builds the client, which needs the server's URL and CA file. The tests
// call the command functions and check both the returned value and what the server recorded.
class FakeServerWithClient : public ::testing::Test {
protected:
    void SetUp() override {
        fake::FakeServerOptions options;
        options.state_dir = state.path();
        server = std::make_unique<FakeServer>(options);
        server->add_user(FakeUser{"player@kestova.test", "open sesame", fake::Json{{"id", 3}}});
        server->set_games(fake::Json::array({fake::Json{{"id", 11}, {"title", "بازی"}}}));
        // The "main" step starts as an empty object, so a "path" found in it later can only come
        // from a registration.
        server->set_install_config(
            11, fake::Json{{"layout", "single"}, {"steps", {{"main", fake::Json::object()}}}});
        ASSERT_TRUE(server->start().ok());

        HttpClientOptions http;
        http.user_agent = "KestovaLauncher/0.9.8";
        http.extra_ca_file = server->ca_file();
        auto made = ApiClient::create(root.env(), server->url(), "test-box", http,
                                      std::make_shared<Diagnostics>());
        ASSERT_TRUE(made.ok());
        client = made.value();
    }

    TempDataRoot root;
    ScopedEnv no_proxy{"HTTPS_PROXY", std::nullopt};
    ScopedEnv no_proxy_lower{"https_proxy", std::nullopt};
    ScopedEnv no_all_proxy{"ALL_PROXY", std::nullopt};
    // Members are destroyed in reverse order: the client goes first, then the server, and the
    // folder holding the server's state outlives both.
    TempFolder state;
    std::unique_ptr<FakeServer> server;
    std::shared_ptr<ApiClient> client;
};

TEST_F(FakeServerWithClient, SignInThenPassThroughSurvivesAnExpiredToken) {
    auto user = auth_login(*client, "player@kestova.test", "open sesame");
    ASSERT_TRUE(user.ok()) << api_command_text(user.error());
    EXPECT_EQ((*user)["id"], 3);
    auto login = server->requests_to("/api/launcher/auth/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].header("x-device-label"), "test-box");
    // No token exists before the first login, so the request must go out without the header.
    EXPECT_FALSE(login[0].header("Authorization"));

    server->script(ScriptedFailure::expired_token("/api/launcher/games"));
    auto games = api_call(*client, "GET", "/api/launcher/games", std::nullopt);
    ASSERT_TRUE(games.ok()) << api_command_text(games.error());
    EXPECT_EQ((*games)["games"][0]["id"], 11);
    // The scripted expiry costs one refresh and one repeat: the games path sees the refused
    // request and the retry, hence 2.
    EXPECT_EQ(server->request_count("/api/launcher/auth/refresh"), 1u);
    EXPECT_EQ(server->request_count("/api/launcher/games"), 2u);
}

TEST_F(FakeServerWithClient, WrongPasswordShowsTheServersText) {
    auto user = auth_login(*client, "player@kestova.test", "wrong");
    ASSERT_FALSE(user.ok());
    EXPECT_EQ(api_command_text(user.error()), "ایمیل یا رمز عبور اشتباه است.");
}

TEST_F(FakeServerWithClient, PublicAppearanceAndInstallPathRegistration) {
    // Called before any login, which shows that the appearance needs no session.
    auto appearance = login_appearance(*client);
    ASSERT_TRUE(appearance.ok()) << api_command_text(appearance.error());
    EXPECT_TRUE((*appearance).contains("config"));

    ASSERT_TRUE(auth_login(*client, "player@kestova.test", "open sesame").ok());
    TempFolder game_folder;
    auto registered = set_install_path(*client, 11, "main", game_folder.path().string());
    ASSERT_TRUE(registered.ok()) << api_command_text(registered.error());
    EXPECT_EQ((*registered)["status"], "ready");
    // Looks at the server's stored config rather than the reply, so a "ready" answer without a
    // saved path would fail.
    EXPECT_EQ((*server->install_config(11))["steps"]["main"]["path"], game_folder.path().string());
}

}  // namespace
}  // namespace kestova
