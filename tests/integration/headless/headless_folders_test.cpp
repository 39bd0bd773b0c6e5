/*
 * Checks how the driver ends and how two drivers share one data folder. The first test closes a
 * driver by command while its input stays open. The second holds an install in mid-download with a
 * delayed server reply, starts another driver on the same root, and then lets the install finish
 * and undoes it. The fake server, its state and the game folder all live below the fixture's root.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "driver_process.h"
#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "step_driver.h"
#include "support/driver_spawn.h"
#include "support/eventually.h"
#include "support/file_tree.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::snapshot;
using namespace std::chrono_literals;

// The uninstall line written by hand for the second launcher repeats this number and must change
// with it.
constexpr std::int64_t kGame = 43;

// Waits up to `limit` for the child to end; its exit code, or -1 when it is still running.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has ended is reaped here, so the caller must not wait for it again. Death
        // by a signal gives -2, which keeps it apart from -1, still running.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

using HeadlessFoldersTest = testing::HeadlessDriverTest;

// The driver ends as soon as it has said {"exit"}, although its input stays open.
TEST_F(HeadlessFoldersTest, DriverEndsRightAfterItsExitLine) {
    testing::SpawnedDriver child =
        testing::spawn_driver(root_, {KESTOVA_HEADLESS_BINARY, "--base-url", testing::kBaseUrl});
    const std::string close = "{\"close\":true}\n";
    ASSERT_EQ(::write(child.stdin_fd, close.data(), close.size()),
              static_cast<ssize_t>(close.size()));
    // Standard error is emptied in the background, so a full pipe cannot keep the driver from
    // ending.
    std::thread drain([fd = child.stderr_fd] { testing::read_all(fd); });
    const int code = wait_for_exit(child.pid, 20s);
    // Only -1 means the child is still there to be killed and reaped. Without the kill, reading
    // its standard output below could wait for ever.
    if (code == -1) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
    ::close(child.stdin_fd);
    const std::string out = testing::read_all(child.stdout_fd);
    drain.join();
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("{\"exit\":0}"), std::string::npos) << out;
}

class SecondLauncher : public HeadlessFoldersTest {
protected:
    // The base fixture goes first, since it empties and creates the root under which the server
    // state and the game are placed.
    void SetUp() override {
        HeadlessFoldersTest::SetUp();
        fake::FakeServerOptions options;
        options.state_dir = root_ / "server";
        server_ = std::make_unique<fake::FakeServer>(options);
        server_->add_user({"u@kestova.test", "secret", {{"id", 1}}});
        ASSERT_TRUE(server_->start());
        game_ = root_ / "games" / "Game";
        put(game_ / "Game.exe", "MZ game");
        server_->set_install_config(kGame, fake::ready_install_config(game_, "Game.exe"));
    }
    // The server stops before the base fixture deletes the folder that holds its state.
    void TearDown() override {
        server_->stop();
        HeadlessFoldersTest::TearDown();
    }
    std::vector<std::string> flags() {
        return {"--base-url", server_->url(), "--ca-file", server_->ca_file().string()};
    }

    std::unique_ptr<fake::FakeServer> server_;
    fs::path game_;
};

// One launcher per data folder: a second one started while an install runs touches nothing,
// says so and ends with 0; the install completes and its uninstall restores every original.
TEST_F(SecondLauncher, StartedDuringAnInstallTouchesNothing) {
    fake::PackageSpec package_spec;
    package_spec.package_id = 8900;
    // Each of the 200 packaged files has an original on disk: Data\f7.txt in the package stands
    // for Data/f7.txt, which holds "original 7". That is why both the installed and the restored
    // count are 200.
    for (int i = 0; i < 200; ++i) {
        std::string name = "Data\\f" + std::to_string(i) + ".txt";
        put(game_ / "Data" / ("f" + std::to_string(i) + ".txt"), "original " + std::to_string(i));
        package_spec.files.push_back(
            {"main", name, "patched " + std::to_string(i) + std::string(20000, 'p'), "none", true});
    }
    fake::publish_package(*server_, kGame, package_spec);
    // Taken once the originals are in place and before the install, as this is the state the
    // uninstall must bring back.
    const auto before = snapshot(game_);
    // The first blob's reply waits until the second launcher is done: the install is under way
    // all that time.
    auto held = fake::ScriptedFailure::delayed("/api/launcher/patch/blob/", 10min);
    // The path stops before the package and blob names, so a prefix match is needed to catch
    // whichever blob is asked for first.
    held.match = fake::PathMatch::Prefix;
    server_->script(held);

    testing::StepDriver first(root_, flags());
    auto login = first.call("auth_login", {{"email", "u@kestova.test"}, {"password", "secret"}});
    ASSERT_TRUE(login.contains("ok")) << login.dump();
    // send() returns without a reply; call() would block here, because the install cannot finish
    // while the blob is held.
    const int install = first.send("install_patch", {{"gameId", kGame}});
    // The count drops to zero once a request has taken the delay, which shows that the install has
    // reached its download.
    ASSERT_TRUE(testing::eventually([&] { return server_->pending_scripts() == 0; }))
        << "the install asked for no blob";

    std::vector<std::string> argv = {KESTOVA_HEADLESS_BINARY};
    for (const auto& flag : flags())
        argv.push_back(flag);
    testing::SpawnedDriver second = testing::spawn_driver(root_, argv);
    const std::string uninstall =
        "{\"id\":1,\"cmd\":\"uninstall_patch\",\"args\":{\"gameId\":43}}\n";
    (void)::write(second.stdin_fd, uninstall.data(), uninstall.size());
    std::string second_err;
    std::thread err_reader([&] { second_err = testing::read_all(second.stderr_fd); });
    // The second launcher's input is still open during this read, so the read ends only if the
    // launcher stops by itself. Its standard error is read alongside, so neither pipe can fill up
    // and block it.
    const std::string second_out = testing::read_all(second.stdout_fd);
    err_reader.join();
    ::close(second.stdin_fd);
    int status = 0;
    ::waitpid(second.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(second_err.find("[startup] another launcher is using this data folder\n"),
              std::string::npos)
        << second_err;
    // The uninstall sent to the second launcher must get no reply at all, not even an error.
    EXPECT_EQ(second_out.find("\"id\":1"), std::string::npos) << second_out;

    // Released only after the second launcher has been reaped, so the two overlapped for its whole
    // life.
    server_->release_delays();
    auto installed = first.answer(install);
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    EXPECT_EQ(installed["ok"]["files"], 200);
    auto removed = first.call("uninstall_patch", {{"gameId", kGame}});
    ASSERT_TRUE(removed.contains("ok")) << removed.dump();
    EXPECT_EQ(removed["ok"]["restored"], 200);
    // Compares the whole game folder, so a leftover file fails the test as much as an original
    // that did not come back.
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_EQ(first.finish(), 0);
}

}  // namespace
}  // namespace kestova
