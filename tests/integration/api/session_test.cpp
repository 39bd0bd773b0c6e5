/*
 * Follows a session through sign-in, storage, restore and sign-out, and compares the client's
 * memory, the session file and the server's log. Sign-in writes a wrapped file that holds the
 * refresh token and email but an empty access token, so a restore has to refresh before it can ask
 * for the user. The tests often change the handler or the file between two calls to reach the
 * failure paths. One test holds a refresh open on a second thread to fix the order of a sign-out
 * and a refresh.
 */
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "api/commands.h"
#include "api/session_store.h"
#include "integration/api/api_fixture.h"
#include "platform/env.h"

namespace kestova::testing {
namespace {

using SignIn = ApiFixture;

std::filesystem::path session_file(Env& env) {
    return session_path(env).value();
}

// Returns the bytes as they lie on disk, still wrapped; callers search them for plain text or pass
// them to unprotect.
std::string file_bytes(const std::filesystem::path& path) {
    return Env().read_file(path).value();
}

// The refresh token is followed through both steps: the login stores R1, the restore trades it for
// R2, and R2 has to be in memory and in the file. If the file kept R1, the next start would
// present a token that was already exchanged.
TEST_F(SignIn, LoginStoresAWrappedOwnerOnlySessionAndRestoreBringsItBack) {
    serve_auth();
    auto user = auth_login(*client, "Me@Example.com", "pass word");
    ASSERT_TRUE(user.ok()) << api_command_text(user.error());
    EXPECT_EQ(user.value(), Json({{"id", 7}}));

    auto login = server.requests_to("/api/launcher/auth/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_FALSE(login[0].has_header("Authorization"));
    EXPECT_EQ(login[0].header("x-device-label"), "test-box");
    EXPECT_EQ(login[0].header("x-device-platform"), "Windows");
    EXPECT_EQ(login[0].header("x-launcher-codecs"), "brotli,zstd");
    EXPECT_EQ(login[0].body, R"({"email":"Me@Example.com","password":"pass word"})");

    auto path = session_file(root.env());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, which leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    std::string stored = file_bytes(path);
    // Neither the token nor a part of the email may be readable in the stored bytes.
    EXPECT_EQ(stored.find("R1"), std::string::npos);
    EXPECT_EQ(stored.find("Example"), std::string::npos);
    EXPECT_EQ(unprotect(root.env(), stored).value(),
              R"({"refresh_token":"R1","email":"Me@Example.com","access_token":""})");

    // This client has no session in memory, so what it restores comes from the file.
    auto fresh = make_client();
    auto restored = auth_restore(*fresh);
    ASSERT_TRUE(restored.ok()) << api_command_text(restored.error());
    EXPECT_EQ(restored.value(), Json({{"id", 7}}));
    EXPECT_EQ(fresh->session()->refresh_token, "R2");
    EXPECT_EQ(unprotect(root.env(), file_bytes(path)).value(),
              R"({"refresh_token":"R2","email":"Me@Example.com","access_token":""})");
}

// Three failed sign-ins in turn: a 401 with a message shows that message, a 401 without a body
// shows the fallback, and a 200 that lacks the refresh token counts as an invalid reply. None may
// leave a session in memory or on disk.
TEST_F(SignIn, WrongPasswordAndTokenlessRepliesStoreNothing) {
    serve_auth();
    auto wrong = auth_login(*client, "me@x", "nope");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(api_command_text(wrong.error()), "رمز نادرست");
    server.handle([](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    auto empty = auth_login(*client, "me@x", "pass word");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(api_command_text(empty.error()), kFallbackServerMessage);
    server.handle([](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, {{"accessToken", "A1"}});
    });
    auto tokenless = auth_login(*client, "me@x", "pass word");
    ASSERT_FALSE(tokenless.ok());
    EXPECT_EQ(api_command_text(tokenless.error()), "پاسخ نامعتبر از سرور دریافت شد.");
    EXPECT_FALSE(client->signed_in());
    EXPECT_FALSE(std::filesystem::exists(session_file(root.env())));
}

TEST_F(SignIn, AnUnwritableSessionFileOnlyPrintsALine) {
    serve_auth();
    // Puts a directory with an entry in it where the file belongs. It can be neither opened for
    // writing nor replaced by a rename, and unlike permission bits this also holds when the tests
    // run as root.
    std::filesystem::create_directories(session_file(root.env()) / "blocker");
    ::testing::internal::CaptureStderr();
    auto user = auth_login(*client, "me@x", "pass word");
    // The capture ends before the first ASSERT, so an early return cannot leave stderr redirected.
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(user.ok());
    EXPECT_TRUE(client->signed_in());
    EXPECT_NE(err.find("[api] could not persist session: "), std::string::npos) << err;
    EXPECT_EQ(err.find("pass word"), std::string::npos);
    EXPECT_EQ(err.find("R1"), std::string::npos);
}

// A missing file is the normal signed-out state: the result is null and not an error.
TEST_F(SignIn, RestoreWithoutAFileSendsNothing) {
    auto restored = auth_restore(*client);
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored.value(), Json(nullptr));
    EXPECT_TRUE(server.requests().empty());
}

// The file holds a complete session but as plain JSON, so unwrapping it fails; the contents must
// not be accepted as they are.
TEST_F(SignIn, RestoreDeletesAFileThatCannotBeUnwrapped) {
    auto path = session_file(root.env());
    ASSERT_TRUE(
        root.env()
            .write_file_synced(path, R"({"refresh_token":"R1","email":"e","access_token":""})")
            .ok());
    auto restored = auth_restore(*client);
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored.value(), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(server.requests().empty());
}

// Three stored sessions that end in null but differ in what happens to the file. The first unwraps
// properly and only lacks the email, and it is kept.
TEST_F(SignIn, RestoreKeepsAnUnreadableSessionAndDeletesOnFailedRefresh) {
    auto path = session_file(root.env());
    ASSERT_TRUE(
        root.env()
            .write_file_synced(path, protect(root.env(), R"({"refresh_token":"R1"})").value())
            .ok());
    EXPECT_EQ(auth_restore(*client).value(), Json(nullptr));
    EXPECT_TRUE(std::filesystem::exists(path)) << "a session without email stays";

    ASSERT_TRUE(save_session(*client, {"R9", "e", ""}).ok());
    serve_auth();
    EXPECT_EQ(auth_restore(*client).value(), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a refused refresh deletes the file";

    ASSERT_TRUE(save_session(*client, {"R1", "e", ""}).ok());
    HttpClientOptions options;
    options.extra_ca_file = server.ca_file();
    // Uses the same data root and so finds the same file, but its server address is a port where
    // the connection is expected to fail.
    ApiClient offline(root.env(), "https://127.0.0.1:9", "box", HttpClient::create(options).value(),
                      diag);
    EXPECT_EQ(auth_restore(offline).value(), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a network failure deletes the file too";
}

TEST_F(SignIn, LogoutClearsSessionAndFile) {
    serve_auth();
    ASSERT_TRUE(auth_login(*client, "me@x", "pass word").ok());
    EXPECT_EQ(auth_logout(*client).value(), Json(nullptr));
    EXPECT_FALSE(client->signed_in());
    EXPECT_FALSE(std::filesystem::exists(session_file(root.env())));
    auto logouts = server.requests_to("/api/launcher/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    // The request still carries the access token, so it has to be built before the session is
    // cleared.
    EXPECT_EQ(logouts[0].header("Authorization"), "Bearer A1");

    server.clear_log();
    EXPECT_EQ(auth_logout(*client).value(), Json(nullptr));
    EXPECT_TRUE(server.requests().empty()) << "signed out: nothing is sent";
}

// A sign-out while a refresh is under way wins: the refreshed session never comes back.
TEST_F(SignIn, SignOutDuringARefreshStaysSignedOut) {
    // The two flags fix the order: the request gets a 401 and starts a refresh, the refresh is
    // held, the sign-out runs to its end, and only then does the refresh answer with A2 and R2.
    // Those tokens arrive too late and must be dropped.
    std::mutex mutex;
    std::condition_variable changed;
    bool refresh_arrived = false;
    bool release_refresh = false;
    server.handle([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/launcher/auth/refresh") {
            std::unique_lock lock(mutex);
            refresh_arrived = true;
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test thread see the first flag and later
            // set the second.
            changed.wait(lock, [&] { return release_refresh; });
            send_json(res, 200, {{"accessToken", "A2"}, {"refreshToken", "R2"}});
        } else if (req.path == "/api/launcher/auth/logout") {
            res.status = 204;
        } else {
            send_json(res, 401, {{"error", "expired"}});
        }
    });
    client->begin_session({"A1", "R1", "e@x"});
    ASSERT_TRUE(save_session(*client, {"R1", "e@x", ""}).ok());
    std::thread request(
        [&] { (void)api_request(*client, "GET", "/api/launcher/games", std::nullopt); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return refresh_arrived; });
    }
    // The refresh is released only after this call returns, so a sign-out that waited for the
    // running refresh would hang here.
    EXPECT_EQ(auth_logout(*client).value(), Json(nullptr));
    {
        std::lock_guard lock(mutex);
        release_refresh = true;
    }
    changed.notify_all();
    // The late reply has been dealt with once the thread ends, so the checks have to come after
    // the join.
    request.join();
    EXPECT_FALSE(client->signed_in());
    EXPECT_FALSE(std::filesystem::exists(session_file(root.env())));
}

// The refresh succeeds and only the user query after it fails. The caller gets that error, but the
// session stays and R2 has to be saved, since R1 has been exchanged.
TEST_F(SignIn, RestoreWhoseUserQueryFailsStaysSignedIn) {
    serve_auth();
    ASSERT_TRUE(auth_login(*client, "me@x", "pass word").ok());
    other = nullptr;
    server.handle([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/launcher/auth/refresh") {
            send_json(res, 200, {{"accessToken", "A2"}, {"refreshToken", "R2"}});
        } else {
            send_json(res, 500, {{"code", "boom"}, {"error", "خرابی"}});
        }
    });
    auto fresh = make_client();
    auto restored = auth_restore(*fresh);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(api_command_text(restored.error()), "خرابی");
    EXPECT_TRUE(fresh->signed_in());
    EXPECT_EQ(
        decode_stored_session(unprotect(root.env(), file_bytes(session_file(root.env()))).value())
            ->refresh_token,
        "R2");
}

}  // namespace
}  // namespace kestova::testing
