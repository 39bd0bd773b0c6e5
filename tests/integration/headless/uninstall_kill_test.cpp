/*
 * Kills the driver during an uninstall, again and again, and checks that the next start leaves the
 * game in one of two whole states. One install is made and copied aside together with the driver's
 * data folder, and every round begins from that copy. A round starts the uninstall, waits for a
 * chosen amount of progress, kills the process, starts a new driver and compares the game tree
 * with the original and the installed one. The helpers list, compare, count and copy folder trees.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "driver_process.h"
#include "fake-server/fake_server.h"
#include "fake-server/packages.h"
#include "support/file_tree.h"
#include "support/live_driver.h"
#include "util/file_write.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::put;

constexpr std::int64_t kGame = 41;
// With the new files below this makes a patch of 400. The kill thresholds are shares of these two
// numbers, so the package must be built from them.
constexpr std::size_t kReplaced = 150;
constexpr std::size_t kNew = 250;

// Every entry below `root`: a file's mode and bytes, a link's text, a folder.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // With an error code in place of exceptions, a missing root gives an empty map and a failed
    // step ends the listing early.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        struct stat st;
        // lstat describes a link itself and not its target, so a link replaced by a file with the
        // same bytes still counts as a difference.
        if (::lstat(it->path().c_str(), &st) != 0)
            tree[rel] = "gone while listed";
        else if (S_ISDIR(st.st_mode))
            tree[rel] = "folder";
        else if (S_ISLNK(st.st_mode))
            tree[rel] = "link " + fs::read_symlink(it->path()).string();
        else
            tree[rel] = std::to_string(st.st_mode & 07777) + " " +
                        read_file(it->path()).value_or("<unreadable>");
    }
    return tree;
}

// Gives the first path, in sorted order, that b lacks or holds differently, then the first that
// only b has. An empty string means that the trees are equal.
std::string first_difference(const std::map<std::string, std::string>& a,
                             const std::map<std::string, std::string>& b) {
    for (const auto& [path, what] : a) {
        auto there = b.find(path);
        if (there == b.end() || there->second != what)
            return path;
    }
    for (const auto& [path, what] : b) {
        if (!a.count(path))
            return path;
    }
    return "";
}

// Folders count as well as files. The tree may shrink while it is walked, so errors end the count
// quietly, and a root that is gone counts as 0.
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

void copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The target is emptied first, since files left from the last round would otherwise survive
    // the copy and spoil the comparison.
    fs::remove_all(to, ec);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

class UninstallKill : public testing::HeadlessDriverTest {
protected:
    void SetUp() override {
        HeadlessDriverTest::SetUp();
        fake::FakeServerOptions options;
        options.state_dir = root_ / "server";
        server_ = std::make_unique<fake::FakeServer>(options);
        server_->add_user({"u@kestova.test", "secret", {{"id", 1}}});
        ASSERT_TRUE(server_->start());
        game_ = root_ / "games" / "Game";
        put(game_ / "Game.exe", "MZ game");
        server_->set_install_config(kGame, fake::ready_install_config(game_, "Game.exe"));
    }
    // The server goes first, as its state folder is deleted together with the root.
    void TearDown() override {
        server_->stop();
        HeadlessDriverTest::TearDown();
    }
    std::vector<std::string> argv() const {
        return {KESTOVA_HEADLESS_BINARY, "--base-url", server_->url(), "--ca-file",
                server_->ca_file().string()};
    }

    std::unique_ptr<fake::FakeServer> server_;
    fs::path game_;
};

// The uninstall of a 400-file patch, killed at random moments: the next start alone leaves the
// game as it was before the install or whole as installed, the patch status says which, and
// nothing of the uninstall is left behind.
TEST_F(UninstallKill, UninstallKilledAtRandomMomentsIsFinishedByTheNextStart) {
    fake::PackageSpec package;
    package.package_id = 8820;
    // Size and letter vary with i, so a backup restored to the wrong path shows up: file0 has 2000
    // bytes of a, file1 has 2037 of b. Every ninth file from file4 on is read-only, which makes
    // the uninstall bring back modes as well as bytes.
    for (std::size_t i = 0; i < kReplaced; ++i) {
        const std::string rel = "Data/Level" + std::to_string(i % 6) + "/file" + std::to_string(i);
        put(game_ / rel, std::string(2000 + i * 37, static_cast<char>('a' + i % 26)));
        if (i % 9 == 4)
            ::chmod((game_ / rel).c_str(), 0444);
        package.files.push_back({"main", rel, "patched " + std::to_string(i), "none", true});
    }
    // Odd numbers go into folders that the game already has, even ones into folders that only the
    // patch creates: new7 lands in Data/Level1, new8 in Fa/Part3/Deep. The uninstall must remove
    // the second kind of folder and keep the first.
    for (std::size_t i = 0; i < kNew; ++i) {
        const std::string folder = i % 2 ? "Data/Level" + std::to_string(i % 6)
                                         : "Fa/Part" + std::to_string(i % 5) + "/Deep";
        package.files.push_back(
            {"main", folder + "/new" + std::to_string(i), std::string(1000 + i, 'n')});
    }
    fake::publish_package(*server_, kGame, package);
    // Taken after the modes are set, because tree_of records them too.
    const auto original = tree_of(game_);
    {
        testing::LiveDriver launcher(root_, argv());
        ASSERT_TRUE(
            launcher.call("auth_login", {{"email", "u@kestova.test"}, {"password", "secret"}})
                .contains("ok"));
        auto installed = launcher.call("install_patch", {{"gameId", kGame}});
        ASSERT_TRUE(installed.contains("ok")) << installed.dump();
        // The driver must have ended before its data folder is copied, or the copy could catch
        // files in mid-change.
        ASSERT_EQ(launcher.finish(), 0);
    }
    const auto installed = tree_of(game_);
    const fs::path saved = root_ / "saved";
    copy_tree(game_, saved / "game");
    // The data folder is saved with the game because the install record and the backups have to
    // match the installed files.
    copy_tree(root_ / "Kestova", saved / "Kestova");

    const fs::path record = root_ / "Kestova/installs/install-41.journal";
    const fs::path backups = root_ / "Kestova/install-backups/install-41";
    // Relies on the names chosen above: files the patch adds begin with new, replaced ones with
    // file.
    auto is_new_file = [](const fs::path& path) {
        return path.filename().native().starts_with("new");
    };
    auto is_sibling = [](const fs::path& path) {
        return path.filename().native().starts_with(".kestova-");
    };
    // A fixed seed repeats the same choices of stage and share on every run. The exact moment of
    // each kill still depends on timing.
    std::mt19937 random(32);
    std::size_t found_original = 0, found_installed = 0, finished_by_start = 0;
    for (int round = 0; round < 20; ++round) {
        copy_tree(saved / "game", game_);
        copy_tree(saved / "Kestova", root_ / "Kestova");
        {
            testing::LiveDriver uninstalling(root_, argv(), {}, testing::LeftRunning::Kill);
            const int id = uninstalling.send("uninstall_patch", {{"gameId", kGame}});
            // Waits until the uninstall reports its own stage, so that even a kill at once lands
            // after the work was announced.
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
            const double share = std::uniform_real_distribution<double>(0.05, 0.95)(random);
            auto reached = [&] {
                switch (stage) {
                    case 1:
                        // With a share of 0.2 this holds once 200 or fewer of the 250 new files
                        // are left.
                        return count_where(game_, is_new_file) <= kNew * (1 - share);
                    case 2:
                        // With a share of 0.2 this holds once 30 of the 150 originals are seen
                        // beside their targets.
                        return count_where(game_, is_sibling) >= kReplaced * share;
                    case 3:
                        // With a share of 0.2 this holds at 120 entries or fewer. A backup folder
                        // that is already gone counts as 0 and also ends the wait.
                        return count_where(backups, [](const fs::path&) { return true; }) <=
                               kReplaced * (1 - share);
                    default:
                        return true;
                }
            };
            // The check for an answer ends the loop when the uninstall finishes before the
            // threshold is seen; otherwise it could spin for ever. Yielding in place of sleeping
            // keeps the kill close to the chosen moment.
            while (!reached() && uninstalling.answered(id).is_null())
                std::this_thread::yield();
            ::kill(uninstalling.pid(), SIGKILL);
            uninstalling.finish();
        }
        // Looked up before the next driver starts, because that start may finish the uninstall and
        // remove the record.
        const bool left_under_way = fs::exists(record);

        // This driver gets no sign-in and no repair command, only a status query, so the recovery
        // has to come from the start itself.
        testing::LiveDriver next(root_, argv());
        auto status = next.call("patch_status", {{"gameId", kGame}});
        ASSERT_TRUE(status.contains("ok")) << status.dump();
        ASSERT_EQ(next.finish(), 0);
        const auto now = tree_of(game_);
        const bool is_original = now == original;
        const bool is_installed = now == installed;
        EXPECT_TRUE(is_original || is_installed)
            << "round " << round << ": " << first_difference(now, original) << " differs from the "
            << "original, " << first_difference(now, installed) << " from the installed game";
        // The reported status must agree with the files: true for the installed tree, false for
        // the original one.
        EXPECT_EQ(status["ok"]["installed"], is_installed) << "round " << round;
        EXPECT_EQ(count_where(game_, is_sibling), 0u) << "round " << round;
        EXPECT_EQ(next.out().find("ناقص ثبت شده بود"), std::string::npos) << "round " << round;
        if (is_original) {
            ++found_original;
            EXPECT_FALSE(fs::exists(record)) << "round " << round;
            EXPECT_FALSE(fs::exists(backups)) << "round " << round;
            // If the record was already gone, the uninstall had completed before the kill and the
            // start had nothing to report. The message is therefore required only when the record
            // was left.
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
            // The game is still whole as installed, so its record must remain for a later
            // uninstall.
            ++found_installed;
            EXPECT_TRUE(fs::exists(record)) << "round " << round;
        }
    }
    // The split between the outcomes depends on timing, so it is printed and not asserted.
    std::printf(
        "20 kills: %zu games found original (%zu of them finished by the start), %zu "
        "installed\n",
        found_original, finished_by_start, found_installed);
}

}  // namespace
}  // namespace kestova
