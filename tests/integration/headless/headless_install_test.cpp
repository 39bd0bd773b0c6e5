/*
 * Drives installs and uninstalls through the real driver binary against a fake server, and checks
 * both the replies and the files on disk. Each test publishes a package, signs in through
 * driver(), sends commands and usually compares the game folder with a snapshot taken before the
 * install. The tests cover the plain round trip, a script that overruns its limit, installs cut
 * short and then recovered, folder markers, and a store that is in use. The server and the game
 * folder live below the fixture's root, so the server must stop before that root is removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "driver_process.h"
#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "support/eventually.h"
#include "support/file_tree.h"
#include "support/live_driver.h"
#include "util/file_write.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::snapshot;
using HeadlessInstallTest = testing::HeadlessDriverTest;

// The journal is named after this id, so the paths with install-41 below depend on it.
constexpr std::int64_t kGame = 41;

class InstallThroughDriver : public HeadlessInstallTest {
protected:
    // The config names the program game.EXE while the disk holds Game.exe, and the folder is data
    // where packages say Data. The tests therefore also cover finding names whose case differs.
    void SetUp() override {
        HeadlessInstallTest::SetUp();
        fake::FakeServerOptions options;
        options.state_dir = root_ / "server";
        server_ = std::make_unique<fake::FakeServer>(options);
        server_->add_user({"u@kestova.test", "secret", {{"id", 1}}});
        ASSERT_TRUE(server_->start());
        game_ = root_ / "games" / "Game";
        put(game_ / "Game.exe", "MZ game");
        put(game_ / "data" / "file.pak", "original pak");
        server_->set_install_config(kGame, fake::ready_install_config(game_, "game.EXE"));
    }
    void TearDown() override {
        server_->stop();
        HeadlessInstallTest::TearDown();
    }

    // A driver that has signed in.
    std::unique_ptr<testing::LiveDriver> driver(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {KESTOVA_HEADLESS_BINARY, "--base-url", server_->url(),
                                         "--ca-file", server_->ca_file().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto made = std::make_unique<testing::LiveDriver>(root_, argv);
        auto login =
            made->call("auth_login", {{"email", "u@kestova.test"}, {"password", "secret"}});
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
        // After a failed sign-in the test goes on with the driver it gets.
        EXPECT_TRUE(login.contains("ok")) << login.dump();
        return made;
    }

    std::unique_ptr<fake::FakeServer> server_;
    fs::path game_;
};

// One packaged file replaces an existing one and the other is new. Hence two files are installed
// but only one is restored by the uninstall, while the new one is simply removed.
TEST_F(InstallThroughDriver, InstallStatusListingAndUninstall) {
    auto before = snapshot(game_);
    fake::PackageSpec package_spec;
    package_spec.package_id = 8800;
    package_spec.version = "3.0";
    package_spec.dictionary = std::string(2000, 'd') + "translated";
    package_spec.files = {{"main", "Data\\File.pak", "translated pak", "zstd", true},
                          {"main", "Localization\\fa.txt", "متن"}};
    fake::publish_package(*server_, kGame, package_spec);

    auto launcher = driver();
    auto installed = launcher->call("install_patch", {{"gameId", kGame}});
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    // Comparing the whole text also fails on a field that was added or dropped.
    EXPECT_EQ(installed["ok"].dump(),
              R"({"files":2,"installed":true,"packageId":8800,"version":"3.0"})");
    auto status = launcher->call("patch_status", {{"gameId", kGame}});
    EXPECT_EQ(status["ok"]["installed"], true);
    EXPECT_EQ(status["ok"]["fileCount"], 2);
    auto listed = launcher->call("installed_patches");
    // The path must carry the spelling found on disk, not the one from the install config.
    EXPECT_EQ(listed["ok"][0]["exe"], (game_ / "Game.exe").string());

    std::vector<std::string> stages;
    std::uint64_t bytes_total = 0, last_done = 0;
    for (const auto& out : launcher->events()) {
        if (out["event"] != "launch-progress")
            continue;
        const Json& payload = out["payload"];
        // Repeats in a row are folded, so manifest, download, download, deploy is kept as
        // manifest, download, deploy. A stage that came back later would be listed again and fail
        // the comparison, so the order is checked too.
        if (stages.empty() || stages.back() != payload["stage"])
            stages.push_back(payload["stage"]);
        // Each download event overwrites these two, so after the loop they hold the last one,
        // which must report every byte as done.
        if (payload["stage"] == "download") {
            bytes_total = payload["bytesTotal"];
            last_done = payload["bytesDone"];
        }
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"manifest", "download", "deploy", "installed"}));
    EXPECT_GT(bytes_total, 0u);
    EXPECT_EQ(last_done, bytes_total);

    std::ifstream pak(game_ / "data/file.pak");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pak), {}), "translated pak");
    // On a file system that tells case apart, a Data folder beside data would mean that the
    // packaged path was taken literally.
    EXPECT_FALSE(fs::exists(game_ / "Data"));
    EXPECT_TRUE(fs::exists(root_ / "Kestova/installed.dat"));

    auto removed = launcher->call("uninstall_patch", {{"gameId", kGame}});
    EXPECT_EQ(removed["ok"].dump(), R"({"removed":true,"restored":1})") << removed.dump();
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_EQ(launcher->finish(), 0);
}

TEST_F(InstallThroughDriver, ScriptPastTheTimeLimitIsRolledBack) {
    auto before = snapshot(game_);
    fs::path interpreter = root_ / "tools" / "cmd-stand-in";
    // Stands in for the command interpreter: it exits with 90 unless it is called with /d and /c,
    // and runs the third argument as a shell script. The packaged apply.cmd can therefore hold
    // shell commands.
    put(interpreter, "#!/bin/sh\n[ \"$1\" = /d ] && [ \"$2\" = /c ] || exit 90\nexec sh \"$3\"\n");
    ::chmod(interpreter.c_str(), 0755);
    fake::PackageSpec package_spec;
    package_spec.package_id = 8801;
    package_spec.install_mode = "script";
    package_spec.install_script = "patch\\apply.cmd";
    // The script first overwrites the pak and then waits on a background sleep of 600 seconds.
    // When the limit strikes, there is a change to undo and a child process still running.
    package_spec.files = {
        {"main", "Data\\File.pak", "translated pak", "none", true},
        {"main", "patch/apply.cmd", "echo changed > data/file.pak\nsleep 600 &\nwait\n"}};
    fake::publish_package(*server_, kGame, package_spec);
    auto launcher =
        driver({"--script-interpreter", interpreter.string(), "--script-time-limit", "1"});
    auto answer = launcher->call("install_patch", {{"gameId", kGame}});
    // The expected text speaks of 15 minutes although the flag passes 1, so the wording does not
    // follow the flag.
    EXPECT_EQ(answer["err"],
              "اسکریپت نصب در مهلت 15 دقیقه‌ای تمام نشد.")
        << answer.dump();
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_EQ(launcher->finish(), 0);
}

// An install that died half-way must not be reported as installed, and its files must not be
// mistaken for originals. The same package is installed again and removed, and the folder must
// then match the first snapshot.
TEST_F(InstallThroughDriver, AnInstallCutShortIsNotAdoptedAndTheNextInstallTakesItBack) {
    auto before = snapshot(game_);
    fake::PackageSpec package_spec;
    package_spec.package_id = 8802;
    for (int i = 0; i < 12; ++i)
        package_spec.files.push_back(
            {"main", "Data\\part" + std::to_string(i) + ".bin", std::string(5000, 'a' + i)});
    package_spec.files.push_back({"main", "Data\\File.pak", "translated pak", "none", true});
    fake::publish_package(*server_, kGame, package_spec);

    // The file operations end the process part-way, as a crash would: after the sign-in's, the
    // downloads' and the backups', with some game files placed.
    auto crashing = driver({"--fault-after-writes", "95"});
    // The reply is not checked, as the process ends during this command. The exit code 86 below
    // shows that the planned fault ended it and nothing else.
    crashing->call("install_patch", {{"gameId", kGame}});
    EXPECT_EQ(crashing->finish(), 86);
    // The journal outlives the process and is what tells the next start of the unfinished install.
    EXPECT_TRUE(fs::exists(root_ / "Kestova/installs/install-41.journal"));

    auto launcher = driver();
    auto status = launcher->call("patch_status", {{"gameId", kGame}});
    EXPECT_EQ(status["ok"]["installed"], false) << status.dump();
    auto installed = launcher->call("install_patch", {{"gameId", kGame}});
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    auto removed = launcher->call("uninstall_patch", {{"gameId", kGame}});
    ASSERT_TRUE(removed.contains("ok")) << removed.dump();
    // Had the second install backed up a half-placed file as an original, the uninstall would
    // restore that file and this comparison would fail.
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_EQ(launcher->finish(), 0);
}

// No install or uninstall is sent after the crash here, so whatever repairs the game must happen
// while the next driver starts and signs in.
TEST_F(InstallThroughDriver, AnInstallCutShortIsRolledBackByTheNextStart) {
    auto before = snapshot(game_);
    fake::PackageSpec package_spec;
    package_spec.package_id = 8803;
    for (int i = 0; i < 12; ++i)
        package_spec.files.push_back(
            {"main", "Data\\new" + std::to_string(i) + ".bin", std::string(4000, 'a' + i)});
    package_spec.files.push_back({"main", "Data\\File.pak", "translated pak", "none", true});
    fake::publish_package(*server_, kGame, package_spec);

    auto crashing = driver({"--fault-after-writes", "95"});
    crashing->call("install_patch", {{"gameId", kGame}});
    EXPECT_EQ(crashing->finish(), 86);
    // Fatal, because with an untouched folder the rollback check below would pass without proving
    // anything.
    ASSERT_NE(snapshot(game_), before);  // stopped halfway, with files placed

    auto launcher = driver();
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_FALSE(fs::exists(root_ / "Kestova/installs/install-41.journal"));
    auto report = launcher->call("startup_report");
    ASSERT_TRUE(report.contains("ok")) << report.dump();
    // One interrupted install gives exactly one recovery message. The size is asserted before the
    // first element is read.
    ASSERT_EQ(report["ok"]["recovery"].size(), 1u) << report.dump();
    EXPECT_TRUE(report["ok"]["recovery"][0].get<std::string>().starts_with("بازیابی خودکار: "))
        << report.dump();
    EXPECT_EQ(report["ok"]["health_check_due"], true);
    auto listed = launcher->call("installed_patches");
    EXPECT_EQ(listed["ok"], Json::array()) << listed.dump();
    EXPECT_EQ(launcher->finish(), 0);
}

TEST_F(InstallThroughDriver, ValidateFolderMarkers) {
    // This file is what the marker Data\Game.exe must find, despite the other case and the
    // backslash.
    put(game_ / "data" / "game.exe", "MZ");
    auto launcher = driver();
    const std::string refused =
        "این پوشه معتبر به نظر نمی‌رسد: «{}» در آن یافت نشد.";
    // Both markers lead out of the chosen folder, one by climbing and one by an absolute path.
    // They get the same answer as a marker that is not found, with the marker put in place of the
    // braces.
    for (const std::string marker : {"../x", "/etc/passwd"}) {
        auto answer =
            launcher->call("validate_folder", {{"path", game_.string()}, {"marker", marker}});
        std::string expected = refused;
        expected.replace(expected.find("{}"), 2, marker);
        EXPECT_EQ(answer["err"], expected) << answer.dump();
    }
    auto found =
        launcher->call("validate_folder", {{"path", game_.string()}, {"marker", "Data\\Game.exe"}});
    EXPECT_EQ(found["ok"], true) << found.dump();
    EXPECT_EQ(launcher->finish(), 0);
}

// Emptying the store under a running install would delete the blobs it is about to place.
TEST_F(InstallThroughDriver, ClearVaultDuringAnInstallIsRefusedAndTheInstallCompletes) {
    fake::PackageSpec package_spec;
    package_spec.package_id = 8810;
    package_spec.files = {{"main", "Data\\first.txt", "first"},
                          {"main", "Data\\second.txt", "second"}};
    fake::publish_package(*server_, kGame, package_spec);
    // The path names the package's first blob, so the hold and the request count below refer to
    // that one download.
    const std::string held =
        "/api/launcher/patch/blob/8810/" + fake::package_blobs(package_spec)[0].first;
    // Held until the refusal is seen, however slow the machine.
    server_->script(fake::ScriptedFailure::delayed(held, std::chrono::minutes(10)));

    auto launcher = driver();
    const int install = launcher->send("install_patch", {{"gameId", kGame}});
    // The store is emptied only after the server has seen the request, as an earlier attempt could
    // come before the install had begun.
    ASSERT_TRUE(testing::eventually([&] { return server_->request_count(held) > 0; }))
        << "the download is under way";
    EXPECT_EQ(launcher->call("clear_vault")["err"],
              "حافظه در حال استفاده است؛ پس از پایان نصب دوباره تلاش کنید.");
    // Without this the answer to the install would wait for the held reply.
    server_->release_delays();
    const Json installed = launcher->answer(install);
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    // The fixture's folder "data" takes the manifest's "Data".
    EXPECT_EQ(read_file(game_ / "data" / "first.txt").value_or(""), "first");
    EXPECT_TRUE(launcher->call("clear_vault").contains("ok")) << "free once the install ended";
    EXPECT_EQ(launcher->finish(), 0);
}

}  // namespace
}  // namespace kestova
