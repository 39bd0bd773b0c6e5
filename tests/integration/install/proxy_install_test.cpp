// Installs against Debian's nginx (TLS, HTTP/2) serving the blobs as static files and passing the
// API on to the fake server, directly and through tinyproxy, while nginx ends every connection
// at its request limit.

#include <gtest/gtest.h>

#include <filesystem>

#include "api/api_client.h"
#include "contract/app_state.h"
#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "install/install_flow.h"
#include "platform/env.h"
#include "support/fake_server_client.h"
#include "support/file_tree.h"
#include "support/temp_folder.h"
#include "support/web_servers.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDataRoot;
using testing::TempFolder;

// Must match the folder publish_game builds under static_root_, which repeats this path without
// the leading slash; change both together.
constexpr const char* kBlobPrefix = "/api/launcher/patch/blob/";
// At one request per blob, 300 files with a limit of 20 requests need at least 15 connections, so
// an install has to get past many connection ends.
constexpr std::size_t kFiles = 300;

enum class Route { Direct, ThroughProxy };

class ProxyInstall : public ::testing::Test {
protected:
    // The fake server is given certs_ before start_nginx takes server.pem and server.key from that
    // folder. nginx is left to the tests because each sets its own request limit.
    void SetUp() override {
        if (auto missing = testing::missing_web_servers())
            GTEST_SKIP() << *missing;
        server_ = testing::start_fake_server(certs_.path());
        ASSERT_TRUE(server_);
        ASSERT_TRUE(proxy_.start()) << "tinyproxy did not start";
    }

    // Call before state(), which builds the client from nginx_.url().
    void start_nginx(int keepalive_requests) {
        testing::NginxSetup setup;
        setup.certificate = certs_.path() / "server.pem";
        setup.key = certs_.path() / "server.key";
        setup.static_root = static_root_.path();
        setup.static_prefix = kBlobPrefix;
        setup.upstream = server_->url();
        setup.keepalive_requests = keepalive_requests;
        ASSERT_TRUE(nginx_.start(setup)) << "nginx did not start";
    }

    // A state whose client reaches nginx directly or through tinyproxy.
    std::shared_ptr<AppState> state(Route route) {
        // emplace destroys the previous ScopedEnv before making the next, so overrides don't nest
        // when one test uses both routes. It runs before the client is created.
        proxy_env_.emplace("HTTPS_PROXY", route == Route::ThroughProxy
                                              ? std::optional<std::string>(proxy_.url())
                                              : std::nullopt);
        auto state = std::make_shared<AppState>();
        HttpClientOptions http;
        http.user_agent = "KestovaLauncher/test";
        http.extra_ca_file = server_->ca_file();
        auto made =
            ApiClient::create(home_.env(), nginx_.url(), "test-box", http, state->diagnostics);
        EXPECT_TRUE(made.ok());
        // ASSERT macros need a void function, so failure is returned as null and each test asserts
        // on the pointer.
        if (!made.ok())
            return nullptr;
        state->api = *made;
        testing::sign_in(*server_, *state->api);
        return state;
    }

    // A game of its own with a package of kFiles files, whose blobs nginx serves from disk.
    std::int64_t publish_game(std::int64_t game_id) {
        const fs::path game = games_.path() / std::to_string(game_id);
        testing::put(game / "Game.exe", "MZ game");
        server_->set_install_config(game_id, fake::ready_install_config(game));
        fake::PackageSpec package;
        package.package_id = 9000 + game_id;
        // The game id in the text makes every game's contents differ, so a later install can't be
        // satisfied by blobs of an earlier one.
        for (std::size_t i = 0; i < kFiles; ++i) {
            package.files.push_back({"main", "Data\\f" + std::to_string(i) + ".txt",
                                     "file " + std::to_string(i) + " of game " +
                                         std::to_string(game_id) + std::string(1500, 'x')});
        }
        server_->set_manifest(game_id, fake::package_manifest(package));
        // The path is relative on purpose: joining one that starts with a slash would discard
        // static_root_. Game 1 has package 9001, so its blobs go to blob/9001.
        const fs::path blobs =
            static_root_.path() / "api/launcher/patch/blob" / std::to_string(package.package_id);
        fs::create_directories(blobs);
        for (const auto& [name, bytes] : fake::package_blobs(package))
            testing::put(blobs / name, bytes);
        return game_id;
    }

    void expect_installed(const std::shared_ptr<AppState>& state, std::int64_t game_id) {
        auto answer = run_patch_install(home_.env(), state, game_id, InstallSettings{});
        ASSERT_TRUE(answer.ok()) << patch_install_error_text(answer.error());
        // Counts only the package's files; Game.exe, put there by publish_game, is not among them.
        EXPECT_EQ((*answer)["files"], kFiles);
        const fs::path last = games_.path() / std::to_string(game_id) / "Data" /
                              ("f" + std::to_string(kFiles - 1) + ".txt");
        EXPECT_TRUE(home_.env().read_file(last).ok());
    }

    // Members are destroyed in reverse order, so nginx_ and proxy_ go before server_, and the
    // temporary folders they use go after them.
    TempDataRoot home_;
    TempFolder certs_, static_root_, games_;
    std::unique_ptr<fake::FakeServer> server_;
    testing::Tinyproxy proxy_;
    testing::Nginx nginx_;
    // The other proxy variables are overridden too, so the host's own settings can't change the
    // route a test chose.
    ScopedEnv lower_proxy_{"https_proxy", std::nullopt};
    ScopedEnv all_proxy_{"ALL_PROXY", std::nullopt};
    ScopedEnv all_proxy_lower_{"all_proxy", std::nullopt};
    ScopedEnv no_proxy_{"NO_PROXY", std::nullopt};
    ScopedEnv no_proxy_lower_{"no_proxy", std::nullopt};
    // Optional because its value depends on the route, known only when state() runs.
    std::optional<ScopedEnv> proxy_env_;
};

// Every 20 requests nginx ends the connection; installs in a row all succeed.
TEST_F(ProxyInstall, ThroughTinyproxyToAServerThatEndsConnectionsEveryTwentyRequests) {
    start_nginx(20);
    auto installer = state(Route::ThroughProxy);
    ASSERT_TRUE(installer);
    // One client serves all three installs, so connections ended during one install must not spoil
    // the next.
    for (std::int64_t game = 1; game <= 3; ++game) {
        SCOPED_TRACE("install " + std::to_string(game));
        expect_installed(installer, publish_game(game));
    }
    // A blob path here would mean nginx passed the request upstream instead of reading the file
    // from static_root_.
    for (const auto& request : server_->requests())
        EXPECT_FALSE(request.path.starts_with(kBlobPrefix)) << "a blob did not come from nginx";
}

TEST_F(ProxyInstall, AServerThatAllowsOneRequestPerConnection) {
    start_nginx(1);
    std::int64_t game = 10;
    for (Route route : {Route::Direct, Route::ThroughProxy}) {
        SCOPED_TRACE(route == Route::Direct ? "direct" : "through tinyproxy");
        auto installer = state(route);
        ASSERT_TRUE(installer);
        // A new id per route, 11 then 12, so the second install can't find its files already put
        // in place by the first.
        expect_installed(installer, publish_game(++game));
    }
}

}  // namespace
}  // namespace kestova
