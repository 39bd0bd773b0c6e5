/*
 * Checks how a driver process ends and how two of them share one data folder, using live drivers
 * whose input stays open while the test acts. The second test holds an install in the middle by
 * delaying a reply of the fake server, starts another driver on the same root, and then lets the
 * first finish. Snapshots of the game folder before and after show that install and uninstall
 * leave it as it was.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "support/driver_process.h"
#include "support/eventually.h"
#include "support/file_tree.h"
#include "support/live_driver.h"
#include "support/signed_in_driver.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::snapshot;
using namespace std::chrono_literals;

// The raw uninstall_patch line sent to the second driver spells this number out, so both must
// change together.
constexpr std::int64_t kGame = 43;

using HeadlessFoldersTest = testing::HeadlessDriverTest;

// The driver ends as soon as it has said {"exit"}, although its input stays open.
TEST_F(HeadlessFoldersTest, DriverEndsRightAfterItsExitLine) {
    testing::LiveDriver driver(root_,
                               {KESTOVA_HEADLESS_BINARY, "--base-url", testing::kClosedBaseUrl});
    driver.send_line("{\"close\":true}");
    // Asked before finish(), while the input is still open. A driver that stays is killed so that
    // finish() can return, and its exit code then fails the check below.
    if (!driver.ended_within(20s))
        ::kill(driver.pid(), SIGKILL);
    const int code = driver.finish();
    const std::string out = driver.out();
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("{\"exit\":0}"), std::string::npos) << out;
}

class SecondLauncher : public HeadlessFoldersTest {
protected:
    void SetUp() override {
        HeadlessFoldersTest::SetUp();
        server_ = testing::start_fake_server(root_ / "server");
        ASSERT_TRUE(server_);
        game_ = root_ / "games" / "Game";
        put(game_ / "Game.exe", "MZ game");
        server_->set_install_config(kGame, fake::ready_install_config(game_, "Game.exe"));
    }
    void TearDown() override {
        server_->stop();
        HeadlessFoldersTest::TearDown();
    }
    std::vector<std::string> argv() { return testing::driver_argv(*server_); }

    std::unique_ptr<fake::FakeServer> server_;
    fs::path game_;
};

// One launcher per data folder: a second one started while an install runs touches nothing,
// says so and ends with 0; the install completes and its uninstall restores every original.
TEST_F(SecondLauncher, StartedDuringAnInstallTouchesNothing) {
    fake::PackageSpec package_spec;
    package_spec.package_id = 8900;
    // Each file exists in the game and is replaced by the package: f0.txt goes from "original 0"
    // to "patched 0" and 20000 letters p. That makes 200 files to install and 200 to restore.
    for (int i = 0; i < 200; ++i) {
        std::string name = "Data\\f" + std::to_string(i) + ".txt";
        put(game_ / "Data" / ("f" + std::to_string(i) + ".txt"), "original " + std::to_string(i));
        package_spec.files.push_back(
            {"main", name, "patched " + std::to_string(i) + std::string(20000, 'p'), "none", true});
    }
    fake::publish_package(*server_, kGame, package_spec);
    const auto before = snapshot(game_);
    // The first blob's reply waits until the second launcher is done: the install is under way
    // all that time.
    auto held = fake::ScriptedFailure::delayed("/api/launcher/patch/blob/", 10min);
    // A prefix, because the path of a blob request goes on after this part.
    held.match = fake::PathMatch::Prefix;
    server_->script(held);

    testing::LiveDriver first(root_, argv());
    ASSERT_TRUE(testing::sign_in(first));
    // Sent without waiting, since the answer cannot come while the blob reply is held; the id is
    // kept to collect it later.
    const int install = first.send("install_patch", {{"gameId", kGame}});
    // The script stops being pending when a request takes it, so zero means that the install has
    // asked for a blob and is now waiting. Starting the second driver earlier could let it win the
    // data folder.
    ASSERT_TRUE(testing::eventually([&] { return server_->pending_scripts() == 0; }))
        << "the install asked for no blob";

    testing::LiveDriver second(root_, argv());
    // An uninstall would change the game and be answered under id 1, so the missing answer shows
    // that the command was not carried out.
    second.send_line(R"({"id":1,"cmd":"uninstall_patch","args":{"gameId":43}})");
    EXPECT_TRUE(second.ended_within(60s)) << "it ends with its input still open";
    const int status = second.finish();
    const std::string second_err = second.err();
    const std::string second_out = second.out();
    EXPECT_EQ(status, 0);
    EXPECT_NE(second_err.find("[startup] another launcher is using this data folder\n"),
              std::string::npos)
        << second_err;
    EXPECT_EQ(second_out.find("\"id\":1"), std::string::npos) << second_out;

    // Has to come before the wait for the answer, or the install would stay held for up to ten
    // minutes.
    server_->release_delays();
    auto installed = first.answer(install);
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    EXPECT_EQ(installed["ok"]["files"], 200);
    auto removed = first.call("uninstall_patch", {{"gameId", kGame}});
    ASSERT_TRUE(removed.contains("ok")) << removed.dump();
    EXPECT_EQ(removed["ok"]["restored"], 200);
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_EQ(first.finish(), 0);
}

}  // namespace
}  // namespace kestova
