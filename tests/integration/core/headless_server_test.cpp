/*
 * Runs the headless driver against a fake server to check the start event it uploads when it is
 * told to close. One test reads the uploaded request and its content from the server's log. The
 * other keeps the upload unanswered and measures how long the driver takes to end.
 */
#include <gtest/gtest.h>

#include "fake-server/fake_server.h"
#include "support/driver_process.h"

namespace kestova {
namespace {

using HeadlessServerTest = testing::HeadlessDriverTest;

TEST_F(HeadlessServerTest, ShutdownSendsTheStartEventOnceWithTheClientHeaders) {
    fake::FakeServerOptions options;
    options.state_dir = root_ / "server";
    fake::FakeServer server(options);
    ASSERT_TRUE(server.start());

    // The only input is the close request, so the upload comes from starting and closing and not
    // from a command.
    const testing::DriverRun run =
        this->run(R"({"id": 1, "close": true})"
                  "\n",
                  {"--base-url", server.url(), "--ca-file", server.ca_file().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines.back(), (Json{{"exit", 0}}));

    const auto uploads = server.requests_to("/api/launcher/client-event");
    // A count of one covers both a lost event and one sent twice.
    ASSERT_EQ(uploads.size(), 1u);
    const fake::LoggedRequest& upload = uploads.front();
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.header("user-agent"), "KestovaLauncher/0.9.8");
    EXPECT_EQ(upload.header("x-launcher-version"), "0.9.8");
    EXPECT_EQ(upload.header("x-device-label"), "test-host");
    EXPECT_EQ(upload.header("x-device-platform"), "Windows");
    // Nobody has signed in, so the event must go out without credentials.
    EXPECT_EQ(upload.header_count("authorization"), 0u);

    const auto events = server.client_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "client_started");
    EXPECT_EQ(events[0]["context"], (Json{{"version", "0.9.8"}}));
    server.stop();
}

}  // namespace
}  // namespace kestova

namespace kestova {
namespace {

using HeadlessServerTest = testing::HeadlessDriverTest;

// The upload of a silent server is abandoned after its limit; the generous bound only shows
// that the close does not wait for the server's minute.
TEST_F(HeadlessServerTest, CloseDoesNotWaitForAServerThatDoesNotAnswer) {
    fake::FakeServerOptions options;
    options.state_dir = root_ / "server";
    fake::FakeServer server(options);
    ASSERT_TRUE(server.start());
    fake::ScriptedFailure silent =
        fake::ScriptedFailure::delayed("/api/launcher/client-event", std::chrono::seconds(60));
    server.script(silent);

    // The measured time covers the whole process, start-up included, and not just the wait for the
    // upload.
    auto started = std::chrono::steady_clock::now();
    const testing::DriverRun run =
        this->run(R"({"id": 1, "close": true})"
                  "\n",
                  {"--base-url", server.url(), "--ca-file", server.ca_file().string()});
    auto took = std::chrono::steady_clock::now() - started;
    // An upload that was given up does not turn the exit into a failure.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines.back(), (Json{{"exit", 0}}));
    EXPECT_LT(took, std::chrono::seconds(30));
    // The lower bound shows that the driver does give the upload time: one that dropped it at once
    // would end well before 4 seconds.
    EXPECT_GE(took, std::chrono::seconds(4));
    server.stop();
}

}  // namespace
}  // namespace kestova
