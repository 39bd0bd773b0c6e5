/*
 * Runs the launcher as a separate process, sends it commands and checks its answers together with
 * what is left on disk. The fixture lays out a small game and a fake server under one root, and a
 * test publishes its package on that server before asking for the install. Drivers started one
 * after another in a test share that root, so a later one meets the records, backups and game
 * files an earlier one left. The crash tests rest on this: one process is cut short, another is
 * started, and the game folder is compared with a listing taken beforehand.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "platform/env.h"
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
using HeadlessInstallTest = testing::HeadlessDriverTest;

// The number is also written out in the tests, in "install-41.journal", in the folder
// "install-backups/install-41" and in the recovery message, so a change here has to be made there
// too.
constexpr std::int64_t kGame = 41;
// The originals that the 400-file patch overwrites; kNew counts the files it adds. The random kill
// moments are shares of these two numbers, so they must match what the package really holds.
constexpr std::size_t kReplaced = 150;
constexpr std::size_t kNew = 250;

// Every entry below `root`: a file's mode and bytes, a link's text, a folder.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // With the error code overloads nothing throws. A root that cannot be opened gives an empty
    // map, and an error on the way ends the walk with the entries read so far.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        struct stat st;
        // lstat looks at the link itself. With stat a link would be listed with its target's mode
        // and bytes, and a link swapped for a plain copy would go unnoticed.
        if (::lstat(it->path().c_str(), &st) != 0)
            tree[rel] = "gone while listed";
        else if (S_ISDIR(st.st_mode))
            tree[rel] = "folder";
        else if (S_ISLNK(st.st_mode))
            tree[rel] = "link " + fs::read_symlink(it->path()).string();
        else
            tree[rel] = std::to_string(st.st_mode & 07777) + " " +
                        Env().read_file(it->path()).value_or("<unreadable>");
    }
    return tree;
}

// Gives the first path, in sorted order, that is missing from `b` or differs there, then a path
// that only `b` has, or "" when the trees are equal. With a = {x: 1, y: 2} and b = {x: 1, y: 3, z:
// 4} the answer is "y". A failed check then prints one path, not two whole trees.
std::string first_difference(const std::map<std::string, std::string>& a,
                             const std::map<std::string, std::string>& b) {
    for (const auto& [path, what] : a) {
        auto there = b.find(path);
        if (there == b.end() || there->second != what)
            return path;
    }
    // Paths that both trees have were compared above, so what can still differ here is a path that
    // `a` lacks.
    for (const auto& [path, what] : b) {
        if (!a.count(path))
            return path;
    }
    return "";
}

// Counts folders as well as files, because `match` sees each entry of the walk. A folder that does
// not exist counts as 0, which the polling callers rely on while folders come and go.
std::size_t count_where(const fs::path& root, const std::function<bool(const fs::path&)>& match) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (match(it->path()))
            ++count;
    }
    return count;
}

// Makes `to` an exact copy: whatever was there goes first, since a leftover file would survive, or
// make fs::copy throw when it has a file of the same name. Only the parent is created here, as
// fs::copy makes `to` itself. Links stay links, so tree_of reads the same from the copy.
void copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// A game with one executable and one data file, and a fake server that knows it as kGame. The base
// is set up first and torn down last, around the server's own start and stop.
class InstallThroughDriver : public HeadlessInstallTest {
protected:
    void SetUp() override {
        HeadlessInstallTest::SetUp();
        server_ = testing::start_fake_server(root_ / "server");
        ASSERT_TRUE(server_);
        game_ = root_ / "games" / "Game";
        put(game_ / "Game.exe", "MZ game");
        put(game_ / "data" / "file.pak", "original pak");
        // The executable is configured as "game.EXE" while the disk has "Game.exe". The listing
        // must come back with the spelling on disk, so the name has to be matched without regard
        // to case.
        server_->set_install_config(kGame, fake::ready_install_config(game_, "game.EXE"));
    }
    void TearDown() override {
        server_->stop();
        HeadlessInstallTest::TearDown();
    }

    std::vector<std::string> argv() const { return testing::driver_argv(*server_); }
    // A driver that has signed in.
    std::unique_ptr<testing::LiveDriver> driver(std::vector<std::string> extra = {}) {
        // The extra flags go after the server's own, and the sign-in follows at once. Its file
        // writes therefore count towards a --fault-after-writes limit given here.
        std::vector<std::string> flags = argv();
        flags.insert(flags.end(), extra.begin(), extra.end());
        auto made = std::make_unique<testing::LiveDriver>(root_, flags);
        testing::sign_in(*made);
        return made;
    }

    std::unique_ptr<fake::FakeServer> server_;
    fs::path game_;
};

TEST_F(InstallThroughDriver, InstallStatusListingAndUninstall) {
    auto before = snapshot(game_);
    fake::PackageSpec package_spec;
    package_spec.package_id = 8800;
    package_spec.version = "3.0";
    package_spec.dictionary = std::string(2000, 'd') + "translated";
    // The paths use backslashes, and the first differs in case from the "data/file.pak" on disk.
    // It has to land on that file, while the second has no original and makes a new folder.
    package_spec.files = {{"main", "Data\\File.pak", "translated pak", "zstd", true},
                          {"main", "Localization\\fa.txt", "متن"}};
    fake::publish_package(*server_, kGame, package_spec);

    auto launcher = driver();
    auto installed = launcher->call("install_patch", {{"gameId", kGame}});
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    // Comparing the dumped text holds the answer to exactly these four keys; an additional one
    // would fail the test.
    EXPECT_EQ(installed["ok"].dump(),
              R"({"files":2,"installed":true,"packageId":8800,"version":"3.0"})");
    auto status = launcher->call("patch_status", {{"gameId", kGame}});
    EXPECT_EQ(status["ok"]["installed"], true);
    EXPECT_EQ(status["ok"]["fileCount"], 2);
    auto listed = launcher->call("installed_patches");
    EXPECT_EQ(listed["ok"][0]["exe"], (game_ / "Game.exe").string());

    std::vector<std::string> stages;
    std::uint64_t bytes_total = 0, last_done = 0;
    for (const auto& out : launcher->events()) {
        if (out["event"] != "launch-progress")
            continue;
        const Json& payload = out["payload"];
        // Repeated reports of a stage are folded into one, so the list shows the order of the
        // stages and not how often each one reported.
        if (stages.empty() || stages.back() != payload["stage"])
            stages.push_back(payload["stage"]);
        // Later download events overwrite earlier ones, which leaves the numbers of the last event
        // for the checks below.
        if (payload["stage"] == "download") {
            bytes_total = payload["bytesTotal"];
            last_done = payload["bytesDone"];
        }
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"manifest", "download", "deploy", "installed"}));
    // Without this check the next one would also pass when no download event came at all, as 0
    // equals 0.
    EXPECT_GT(bytes_total, 0u);
    EXPECT_EQ(last_done, bytes_total);

    std::ifstream pak(game_ / "data/file.pak");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pak), {}), "translated pak");
    // On a case-sensitive disk a second folder "Data" beside "data" would mean the manifest's path
    // had been taken literally.
    EXPECT_FALSE(fs::exists(game_ / "Data"));
    EXPECT_TRUE(fs::exists(root_ / "Kestova/installed.dat"));

    auto removed = launcher->call("uninstall_patch", {{"gameId", kGame}});
    // Two files were installed but one is restored: file.pak had an original, fa.txt had none and
    // is simply removed.
    EXPECT_EQ(removed["ok"].dump(), R"({"removed":true,"restored":1})") << removed.dump();
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_EQ(launcher->finish(), 0);
}

TEST_F(InstallThroughDriver, ScriptPastTheTimeLimitIsRolledBack) {
    auto before = snapshot(game_);
    fs::path interpreter = root_ / "tools" / "cmd-stand-in";
    put(interpreter, "#!/bin/sh\n[ \"$1\" = /d ] && [ \"$2\" = /c ] || exit 90\nexec sh \"$3\"\n");
    ::chmod(interpreter.c_str(), 0755);
    fake::PackageSpec package_spec;
    package_spec.package_id = 8801;
    package_spec.install_mode = "script";
    package_spec.install_script = "patch\\apply.cmd";
    // The script overwrites a file the package also replaces, then waits for a child that sleeps
    // ten minutes. It cannot end within the limit, and the rollback has to bring back the original
    // bytes, neither the script's nor the package's.
    package_spec.files = {
        {"main", "Data\\File.pak", "translated pak", "none", true},
        {"main", "patch/apply.cmd", "echo changed > data/file.pak\nsleep 600 &\nwait\n"}};
    fake::publish_package(*server_, kGame, package_spec);
    auto launcher =
        driver({"--script-interpreter", interpreter.string(), "--script-time-limit", "1"});
    auto answer = launcher->call("install_patch", {{"gameId", kGame}});
    // The text speaks of fifteen minutes although the flag sets one second here; the wording does
    // not follow the flag.
    EXPECT_EQ(answer["err"],
              "اسکریپت نصب در مهلت 15 دقیقه‌ای تمام نشد.")
        << answer.dump();
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_EQ(launcher->finish(), 0);
}

TEST_F(InstallThroughDriver, AnInstallCutShortIsNotAdoptedAndTheNextInstallTakesItBack) {
    auto before = snapshot(game_);
    fake::PackageSpec package_spec;
    package_spec.package_id = 8802;
    // Each file holds a different letter, 'a' to 'l', so the twelve have different digests and
    // none shares a blob with another. Equal contents would need fewer downloads and writes, and
    // would shift the point where the fault strikes.
    for (int i = 0; i < 12; ++i)
        package_spec.files.push_back(
            {"main", "Data\\part" + std::to_string(i) + ".bin", std::string(5000, 'a' + i)});
    package_spec.files.push_back({"main", "Data\\File.pak", "translated pak", "none", true});
    fake::publish_package(*server_, kGame, package_spec);

    // The file operations end the process part-way, as a crash would: after the sign-in's, the
    // downloads' and the backups', with some game files placed.
    auto crashing = driver({"--fault-after-writes", "95"});
    // The answer is not looked at, since the process ends in the middle of this command. The exit
    // status and the journal left behind tell what happened.
    crashing->call("install_patch", {{"gameId", kGame}});
    EXPECT_EQ(crashing->finish(), 86);
    EXPECT_TRUE(fs::exists(root_ / "Kestova/installs/install-41.journal"));

    auto launcher = driver();
    // The journal of the broken install exists, yet it must not be reported as an installed patch.
    auto status = launcher->call("patch_status", {{"gameId", kGame}});
    EXPECT_EQ(status["ok"]["installed"], false) << status.dump();
    auto installed = launcher->call("install_patch", {{"gameId", kGame}});
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    // The uninstall shows which originals the second install saved. Had it backed up the
    // half-placed files of the first, the folder would now hold those instead of the old contents.
    auto removed = launcher->call("uninstall_patch", {{"gameId", kGame}});
    ASSERT_TRUE(removed.contains("ok")) << removed.dump();
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_EQ(launcher->finish(), 0);
}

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
    ASSERT_NE(snapshot(game_), before);  // stopped halfway, with files placed

    // No install follows in this test, so the folder can only have been put right by the start
    // itself. driver() returns after the sign-in, and the recovery has to be done by then.
    auto launcher = driver();
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_FALSE(fs::exists(root_ / "Kestova/installs/install-41.journal"));
    auto report = launcher->call("startup_report");
    ASSERT_TRUE(report.contains("ok")) << report.dump();
    // One broken install gives exactly one recovery line, and the installed list further down
    // stays empty.
    ASSERT_EQ(report["ok"]["recovery"].size(), 1u) << report.dump();
    EXPECT_TRUE(report["ok"]["recovery"][0].get<std::string>().starts_with("بازیابی خودکار: "))
        << report.dump();
    EXPECT_EQ(report["ok"]["health_check_due"], true);
    auto listed = launcher->call("installed_patches");
    EXPECT_EQ(listed["ok"], Json::array()) << listed.dump();
    EXPECT_EQ(launcher->finish(), 0);
}

// Killed while files are waiting beside their targets for a blob still on its way: the next
// start takes the copies and the folders made for them away, and the game is as it was.
TEST_F(InstallThroughDriver, AnInstallKilledWhileFilesArePlacedIsTakenBackByTheNextStart) {
    fake::PackageSpec package_spec;
    package_spec.package_id = 8804;
    for (int i = 0; i < 6; ++i) {
        // Six files with six different contents, spread over Fa/Part0 and Fa/Part1. The game has
        // neither folder, so the install must make them and the recovery must remove them.
        package_spec.files.push_back(
            {"main", "Fa/Part" + std::to_string(i % 2) + "/new" + std::to_string(i) + ".bin",
             std::string(3000, 'a' + i)});
    }
    package_spec.files.push_back({"main", "Data\\File.pak", "translated pak", "none", true});
    fake::publish_package(*server_, kGame, package_spec);
    // The blob is fourteen bytes long and trickles in with two-second pauses. That keeps the
    // install unfinished while the other six files are copied beside their targets.
    server_->script(fake::ScriptedFailure::trickled(
        "/api/launcher/patch/blob/8804/" + fake::sha256_hex("translated pak"), 2s));
    // tree_of lists folders too, so an empty "Fa" left behind would show up as a difference.
    const auto original = tree_of(game_);
    auto is_copy = [](const fs::path& path) {
        return path.filename().native().starts_with(".kestova-");
    };
    {
        // Built directly and not through driver(), because it needs LeftRunning::Kill: leaving
        // this scope is what kills the install while it waits.
        testing::LiveDriver installing(root_, argv(), {}, testing::LeftRunning::Kill);
        ASSERT_TRUE(
            installing.call("auth_login", {{"email", "u@kestova.test"}, {"password", "secret"}})
                .contains("ok"));
        // send() returns without waiting for the answer, which call() would wait for, and here the
        // answer must not come before the kill.
        installing.send("install_patch", {{"gameId", kGame}});
        // Six are the new files. File.pak cannot be among them while its blob is still coming.
        ASSERT_TRUE(testing::eventually([&] { return count_where(game_, is_copy) == 6; }, 120s));
    }
    // Proves there was something to take back; otherwise the comparison after the restart could
    // pass on an untouched folder.
    ASSERT_TRUE(fs::is_directory(game_ / "Fa/Part1"));
    server_->clear_scripts();

    auto launcher = driver();
    EXPECT_EQ(first_difference(tree_of(game_), original), "");
    EXPECT_FALSE(fs::exists(root_ / "Kestova/installs/install-41.journal"));
    auto status = launcher->call("patch_status", {{"gameId", kGame}});
    EXPECT_EQ(status["ok"]["installed"], false) << status.dump();
    EXPECT_EQ(launcher->finish(), 0);
}

TEST_F(InstallThroughDriver, ValidateFolderMarkers) {
    put(game_ / "data" / "game.exe", "MZ");
    auto launcher = driver();
    const std::string refused =
        "این پوشه معتبر به نظر نمی‌رسد: «{}» در آن یافت نشد.";
    // One marker climbs out of the folder and the other is absolute. Both get the same text as a
    // marker that was not found.
    for (const std::string marker : {"../x", "/etc/passwd"}) {
        auto answer =
            launcher->call("validate_folder", {{"path", game_.string()}, {"marker", marker}});
        std::string expected = refused;
        expected.replace(expected.find("{}"), 2, marker);
        EXPECT_EQ(answer["err"], expected) << answer.dump();
    }
    // Matches "data/game.exe" through the backslash and in spite of the two capitals.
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
    const std::string held =
        "/api/launcher/patch/blob/8810/" + fake::package_blobs(package_spec)[0].first;
    // Held until the refusal is seen, however slow the machine.
    server_->script(fake::ScriptedFailure::delayed(held, std::chrono::minutes(10)));

    auto launcher = driver();
    const int install = launcher->send("install_patch", {{"gameId", kGame}});
    // Once the server has seen the request for the held blob, the install is certainly using the
    // store, so clear_vault meets it in the middle and not before it began.
    ASSERT_TRUE(testing::eventually([&] { return server_->request_count(held) > 0; }))
        << "the download is under way";
    EXPECT_EQ(launcher->call("clear_vault")["err"],
              "حافظه در حال استفاده است؛ پس از پایان نصب دوباره تلاش کنید.");
    // The held blob may go now. Waiting for the install's answer before this call would wait for a
    // blob that the server is still holding back.
    server_->release_delays();
    const Json installed = launcher->answer(install);
    ASSERT_TRUE(installed.contains("ok")) << installed.dump();
    // The fixture's folder "data" takes the manifest's "Data".
    EXPECT_EQ(Env().read_file(game_ / "data" / "first.txt").value_or(""), "first");
    EXPECT_TRUE(launcher->call("clear_vault").contains("ok")) << "free once the install ended";
    EXPECT_EQ(launcher->finish(), 0);
}

// The uninstall of a 400-file patch, killed at random moments: the next start alone leaves the
// game as it was before the install or whole as installed, the patch status says which, and
// nothing of the uninstall is left behind.
TEST_F(InstallThroughDriver, UninstallKilledAtRandomMomentsIsFinishedByTheNextStart) {
    fake::PackageSpec package;
    package.package_id = 8820;
    // The sizes run from 2000 to 7513 bytes and no two are the same, so an original restored to
    // the wrong path is noticed. Seventeen files (4, 13, ... 148) are read-only, and tree_of
    // compares modes, so the uninstall must bring 0444 back as well.
    for (std::size_t i = 0; i < kReplaced; ++i) {
        const std::string rel = "Levels/Part" + std::to_string(i % 6) + "/file" + std::to_string(i);
        put(game_ / rel, std::string(2000 + i * 37, static_cast<char>('a' + i % 26)));
        if (i % 9 == 4)
            ::chmod((game_ / rel).c_str(), 0444);
        package.files.push_back({"main", rel, "patched " + std::to_string(i), "none", true});
    }
    // Odd numbers go into the game's own Levels folders, where the uninstall must leave the
    // originals alone. Even ones go below "Fa", a folder that exists only through the patch and
    // has to disappear with it.
    for (std::size_t i = 0; i < kNew; ++i) {
        const std::string folder = i % 2 ? "Levels/Part" + std::to_string(i % 6)
                                         : "Fa/Part" + std::to_string(i % 5) + "/Deep";
        package.files.push_back(
            {"main", folder + "/new" + std::to_string(i), std::string(1000 + i, 'n')});
    }
    fake::publish_package(*server_, kGame, package);
    const auto original = tree_of(game_);
    {
        testing::LiveDriver launcher(root_, argv());
        ASSERT_TRUE(
            launcher.call("auth_login", {{"email", "u@kestova.test"}, {"password", "secret"}})
                .contains("ok"));
        auto installed = launcher.call("install_patch", {{"gameId", kGame}});
        ASSERT_TRUE(installed.contains("ok")) << installed.dump();
        ASSERT_EQ(launcher.finish(), 0);
    }
    const auto installed = tree_of(game_);
    const fs::path saved = root_ / "saved";
    // The game and the launcher's data folder are saved as a pair, after the driver has ended. The
    // record and the backups describe exactly this state of the game, so each round must put both
    // back together.
    copy_tree(game_, saved / "game");
    copy_tree(root_ / "Kestova", saved / "Kestova");

    const fs::path record = root_ / "Kestova/installs/install-41.journal";
    const fs::path backups = root_ / "Kestova/install-backups/install-41";
    auto is_new_file = [](const fs::path& path) {
        return path.filename().native().starts_with("new");
    };
    auto is_sibling = [](const fs::path& path) {
        return path.filename().native().starts_with(".kestova-");
    };
    // The fixed seed repeats the same choices of stage and share on each run; what still varies is
    // where the kill lands.
    std::mt19937 random(32);
    std::size_t found_original = 0, found_installed = 0, finished_by_start = 0;
    for (int round = 0; round < 20; ++round) {
        copy_tree(saved / "game", game_);
        copy_tree(saved / "Kestova", root_ / "Kestova");
        {
            testing::LiveDriver uninstalling(root_, argv(), {}, testing::LeftRunning::Kill);
            const int id = uninstalling.send("uninstall_patch", {{"gameId", kGame}});
            // The first progress line of the uninstall shows that work has begun, so even the "at
            // once" case does not kill a process that is still starting.
            ASSERT_FALSE(uninstalling
                             .wait_for([](const Json& line) {
                                 return line.value("event", "") == "launch-progress" &&
                                        line["payload"]["stage"] == "uninstall";
                             })
                             .is_null());
            // A random moment: at once, or once the uninstall has taken away a random share of
            // the new files, written a random share of the originals beside their targets, or
            // deleted a random share of the backups.
            const int stage = static_cast<int>(random() % 4);
            // With a share of 0.4, stage 1 waits until at most 150 of the 250 new files are left,
            // stage 2 until at least 60 copies lie beside their targets, and stage 3 until at most
            // 90 entries are left in the backups.
            const double share = std::uniform_real_distribution<double>(0.05, 0.95)(random);
            auto reached = [&] {
                switch (stage) {
                    case 1:
                        return count_where(game_, is_new_file) <= kNew * (1 - share);
                    case 2:
                        return count_where(game_, is_sibling) >= kReplaced * share;
                    case 3:
                        return count_where(backups, [](const fs::path&) { return true; }) <=
                               kReplaced * (1 - share);
                    default:
                        return true;
                }
            };
            // The polling can miss its moment, as the copies beside the targets do not stay. The
            // loop therefore also ends when the uninstall has answered, or it would never stop.
            while (!reached() && uninstalling.answered(id).is_null())
                std::this_thread::yield();
            ::kill(uninstalling.pid(), SIGKILL);
            uninstalling.finish();
        }
        // Read between the kill and the next start. A record that is still here means the
        // uninstall had not finished, so an original tree found later was completed by the start.
        const bool left_under_way = fs::exists(record);

        testing::LiveDriver next(root_, argv());
        auto status = next.call("patch_status", {{"gameId", kGame}});
        ASSERT_TRUE(status.contains("ok")) << status.dump();
        // The tree is read after this process has ended, so nothing is still changing it.
        ASSERT_EQ(next.finish(), 0);
        const auto now = tree_of(game_);
        const bool is_original = now == original;
        const bool is_installed = now == installed;
        EXPECT_TRUE(is_original || is_installed)
            << "round " << round << ": " << first_difference(now, original) << " differs from the "
            << "original, " << first_difference(now, installed) << " from the installed game";
        // The status has to agree with the files: a restored game reported as installed, or the
        // reverse, fails even though the tree itself is whole.
        EXPECT_EQ(status["ok"]["installed"], is_installed) << "round " << round;
        EXPECT_EQ(count_where(game_, is_sibling), 0u) << "round " << round;
        EXPECT_EQ(next.out().find("ناقص ثبت شده بود"), std::string::npos) << "round " << round;
        if (is_original) {
            ++found_original;
            EXPECT_FALSE(fs::exists(record)) << "round " << round;
            EXPECT_FALSE(fs::exists(backups)) << "round " << round;
            // The message is expected just where the start did the work. If the record was already
            // gone at the kill, the uninstall had finished by itself.
            if (left_under_way) {
                ++finished_by_start;
                EXPECT_NE(
                    next.out().find(
                        "[recovery] حذف فارسی‌ساز یکی از بازی‌ها (شناسه 41) "
                        "نیمه‌کاره مانده بود و کامل شد."),
                    std::string::npos)
                    << "round " << round << ": " << next.out();
            }
        } else {
            // A game that is still whole as installed must keep its record, which a later
            // uninstall needs.
            ++found_installed;
            EXPECT_TRUE(fs::exists(record)) << "round " << round;
        }
    }
    // How the kills are spread depends on the machine and is not checked, so the counts are
    // printed to show whether the rounds reached unfinished uninstalls.
    std::printf(
        "20 kills: %zu games found original (%zu of them finished by the start), %zu "
        "installed\n",
        found_original, finished_by_start, found_installed);
}

}  // namespace
}  // namespace kestova
