/*
 * Tests that a patch's install record and its backups never lose the user's original files,
 * whether the record or the protection key is damaged or an uninstall stops half way. The tests
 * install real packages into a temporary game folder, then damage or interrupt something and run
 * the calls the next start makes: recover_unfinished_installs, then reconcile_installs_at_start.
 * They then compare the game folder, the record, the kept backups and the reported lines. An
 * install here is deploy_package, mark_install_complete and close_log, in that order. The last two
 * tests cover left-over part files and the order of disk operations.
 */
#include "install/install_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include "base/stage_trace.h"
#include "build_config.h"
#include "contract/app_state.h"
#include "deploy/journal_log.h"
#include "deploy/kept_backups.h"
#include "deploy/pipeline.h"
#include "deploy/rollback.h"
#include "install/registry.h"
#include "install/startup_recovery.h"
#include "install/uninstall.h"
#include "platform/env.h"
#include "support/file_tree.h"
#include "support/stop_at_every_step.h"
#include "support/temp_folder.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::put;

// Gives a marker text instead of failing, so a missing or unreadable file shows up as a plain
// mismatch in the caller's comparison.
std::string text_of(const fs::path& path) {
    auto bytes = Env().read_file(path);
    return bytes ? *bytes : "<unreadable>";
}

// Changes a single bit and keeps the length, so only a check of the content can notice it. The
// file must be readable and longer than `at`.
void flip_byte(const fs::path& path, std::size_t at) {
    std::string bytes = *Env().read_file(path);
    bytes[at] ^= 0x20;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A FIFO, or a folder with something in it, where the file was.
void put_fifo(const fs::path& path) {
    // mkfifo fails on a name that is taken, so the old file has to go first.
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}
void put_folder(const fs::path& path) {
    fs::remove(path);
    // The inner folder keeps a plain remove of this path from succeeding.
    fs::create_directories(path / "inside");
}

// Holds a temporary data root, with the game folder next to the application's own data. Package 7
// and game 42 are used throughout, so the blobs, the journal, the record and the registry entry
// refer to one another.
class InstallRecordTest : public ::testing::Test {
protected:
    testing::TempDataRoot home_;
    // Refers into home_, which therefore has to be declared first.
    Env& env_ = home_.env();

    void SetUp() override {
        game_ = home_.path() / "game";
        put(game_ / "a.txt", "true original");
    }

    // Puts the content into package 7's blob store and returns the manifest entry for it. The blob
    // name is a digest of the content plus a suffix, so it differs from the plain digest and
    // mixing up the two would show. Entries are marked as overwriting; a caller adding a new file
    // must clear that flag.
    ManifestFile stored(const std::string& rel_path, const std::string& content) {
        std::string name = sha256_hex(content + "#blob");
        put(*blob_path(home_.env(), 7, name), content);
        ManifestFile file;
        file.target_root = "main";
        file.rel_path = rel_path;
        file.blob_name = name;
        file.sha256_plain = sha256_hex(content);
        file.compression = "none";
        file.size_plain = content.size();
        file.is_overwrite = true;
        return file;
    }

    // The session id is derived from the game id, so each journal made here leads to the same
    // record path, the one record() returns. The journal points at home_'s env and must not
    // outlive the fixture.
    Journal make_journal() {
        Journal journal;
        journal.env = &home_.env();
        journal.header.session_id = install_session_id(42);
        journal.header.game_id = 42;
        journal.header.package_id = 7;
        journal.header.main_root = game_;
        journal.header.persistent = true;
        return journal;
    }

    // One finished install of `content` over a.txt, as the install flow leaves it.
    Journal install(const std::string& content) {
        Journal journal = make_journal();
        auto deployed = deploy_package(journal, {stored("a.txt", content)}, std::nullopt,
                                       DeployProgressFn{}, StageTrace{});
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a Journal.
        EXPECT_TRUE(deployed.ok());
        EXPECT_TRUE(mark_install_complete(journal, StageTrace{}).ok());
        close_log(journal);
        return journal;
    }

    fs::path record() { return *journal_path(home_.env(), true, install_session_id(42)); }

    fs::path game_;
};

// An unreadable or damaged record is set aside with its backups, never rolled back; the next
// install and its uninstall then lose no original. A FIFO there is never waited on, and a folder
// there does not stand in the way of the next install's record.
TEST_F(InstallRecordTest, UnreadableAndDamagedRecordsLoseNoOriginal) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path&);
    } cases[] = {
        {"emptied", [](const fs::path& path) { std::ofstream(path, std::ios::trunc); }},
        {"one byte flipped in a finished record",
         [](const fs::path& path) { flip_byte(path, fs::file_size(path) / 2); }},
        {"a FIFO", put_fifo},
        {"a folder", put_folder},
    };
    for (const auto& c : cases) {
        // The previous round leaves "patched once" behind, so the original is written again before
        // each install.
        put(game_ / "a.txt", "true original");
        (void)install("patched once");
        c.damage(record());
        // The load does the setting aside: after it, nothing is left at the record's path and no
        // install counts as unfinished.
        EXPECT_FALSE(load_install_record(env_, 42).has_value()) << c.name;
        EXPECT_FALSE(fs::exists(record())) << c.name;
        EXPECT_TRUE(unfinished_installs(home_.env()).empty()) << c.name;

        // The second install knows nothing of the first and backs up what it finds, "patched
        // once". Its rollback can bring back no more than that, so the true original has to
        // survive in the kept folder.
        Journal again = install("patched twice");
        RestoreReport report = roll_back_journal(again);
        EXPECT_TRUE(report.blocked.empty()) << c.name;
        EXPECT_EQ(text_of(game_ / "a.txt"), "patched once") << c.name;
        auto kept = kept_backup_folders(home_.env());
        ASSERT_EQ(kept.size(), 1u) << c.name;
        EXPECT_EQ(text_of(kept[0] / backup_file_name(game_ / "a.txt")), "true original") << c.name;
        // Removed so that the next case again finds exactly one kept folder.
        fs::remove_all(kept[0]);
    }
}

// A damaged protection key makes every record unreadable: the start-up sets each one aside with
// its backups and its lines name the kept folder, where the originals are.
TEST_F(InstallRecordTest, ADamagedProtectionKeyIsToldWithTheKeptBackups) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path&);
    } cases[] = {
        {"cut short", [](const fs::path& key) { fs::resize_file(key, 16); }},
        {"one byte flipped", [](const fs::path& key) { flip_byte(key, 5); }},
        {"a FIFO", put_fifo},
        {"a folder", put_folder},
    };
    const fs::path data = home_.path() / "Kestova";
    for (const auto& c : cases) {
        put(game_ / "a.txt", "true original");
        (void)install("patched");
        c.damage(data / "protection.key");

        // These two calls make up a start. The line naming the kept folder may come from either,
        // so their lines are searched together.
        std::vector<std::string> lines = recover_unfinished_installs(env_);
        for (std::string& line : reconcile_installs_at_start(env_))
            lines.push_back(std::move(line));
        auto kept = kept_backup_folders(home_.env());
        ASSERT_EQ(kept.size(), 1u) << c.name;
        EXPECT_NE(std::find(lines.begin(), lines.end(), kept_folder_line(kept[0])), lines.end())
            << c.name;
        EXPECT_EQ(text_of(kept[0] / backup_file_name(game_ / "a.txt")), "true original") << c.name;
        EXPECT_FALSE(fs::exists(record())) << c.name;
        // The damaged key goes with the whole data folder, so the next case installs with a new
        // key and no kept backups.
        fs::remove_all(data);
    }
}

// An uninstall stopped at any of its steps (every later file operation failing, as if the
// process had ended there) is finished by the next start alone: the game is whole as installed
// (stopped before the uninstall moved anything) or as before the install, the patch status says
// which, and a patch the user removed is never reported as incompletely recorded.
TEST_F(InstallRecordTest, AnUninstallStoppedAtAnyStepIsFinishedByTheNextStart) {
    if (!build::kDevelopment)
        GTEST_SKIP() << "the fault seam exists in development builds";
    put(game_ / "Game.exe", "MZ");
    put(game_ / "Data" / "b.txt", "original b");
    // a.txt is already there from SetUp, so this snapshot holds the three files that prepare()
    // writes again. Folders are part of it, which lets the comparison notice an empty one left
    // behind.
    const auto original = testing::snapshot_with_folders(game_);
    auto state = std::make_shared<AppState>();
    // Builds the same installed state before each stop. The fault is cleared first, because one
    // still set from the previous round would make the set-up's own file operations fail.
    auto prepare = [&] {
        env_.clear_fault();
        std::error_code ec;
        fs::remove_all(home_.path() / "Kestova", ec);
        fs::remove_all(game_, ec);
        put(game_ / "Game.exe", "MZ");
        put(game_ / "a.txt", "true original");
        put(game_ / "Data" / "b.txt", "original b");
        Journal journal = make_journal();
        // A new file in folders that do not exist yet: undoing it has to remove New/Deep and New
        // as well as the file.
        auto new_file = stored("New/Deep/c.txt", "new c");
        new_file.is_overwrite = false;
        ASSERT_TRUE(deploy_package(
                        journal,
                        {stored("a.txt", "patched a"), stored("Data/b.txt", "patched b"), new_file},
                        std::nullopt, DeployProgressFn{}, StageTrace{})
                        .ok());
        ASSERT_TRUE(mark_install_complete(journal, StageTrace{}).ok());
        close_log(journal);
        InstalledPatch entry;
        entry.game_id = 42;
        entry.package_id = 7;
        entry.main_root = game_;
        entry.exe = game_ / "Game.exe";
        record_installed_patch(env_, entry);
    };
    prepare();
    const auto installed = testing::snapshot_with_folders(game_);
    // An undisturbed uninstall is counted to learn how many operations there are to stop at. The
    // reset keeps the operations of prepare() out of that count.
    env_.reset_operation_count();
    ASSERT_TRUE(uninstall_patch(env_, state, 42).ok());
    const std::uint64_t steps = env_.operation_count();
    ASSERT_EQ(testing::snapshot_with_folders(game_), original);

    testing::stop_at_every_step(
        env_, steps + 1, fileops::FaultAction::Fail, prepare,
        [&](std::uint64_t) { (void)uninstall_patch(env_, state, 42); },
        [&](std::uint64_t k) {
            // Read before the recovery, which removes the record. If the record is still here and
            // the patch then reads as not installed, this start is the one that finished the
            // uninstall.
            const bool under_way = fs::exists(record());
            std::vector<std::string> lines = recover_unfinished_installs(env_);
            for (auto& line : reconcile_installs_at_start(env_))
                lines.push_back(std::move(line));
            // The status picks which snapshot the game must equal, so a mixture of patched and
            // original files fails either way.
            const bool is_installed = patch_status_json(env_, 42)["installed"].get<bool>();
            const auto now = testing::snapshot_with_folders(game_);
            EXPECT_EQ(now, is_installed ? installed : original) << "step " << k;
            for (const auto& line : lines)
                EXPECT_EQ(line.find("ناقص ثبت شده بود"), std::string::npos) << "step " << k;
            if (!is_installed) {
                EXPECT_FALSE(fs::exists(record())) << "step " << k;
                EXPECT_FALSE(
                    fs::exists(*backup_dir_path(home_.env(), true, install_session_id(42))))
                    << "step " << k;
                // Exactly one line is expected, so a second message about the same uninstall would
                // fail too. When the record was already gone, the lines are not held to this.
                if (under_way) {
                    EXPECT_EQ(lines, std::vector<std::string>{finished_uninstall_line(42)})
                        << "step " << k;
                }
            }
        });
}

// What a download killed on its way leaves goes at the next start; the store's other names stay.
TEST_F(InstallRecordTest, TheStartRemovesPartFilesOfEveryPackage) {
    const fs::path blob = *blob_path(home_.env(), 7, std::string(64, 'a'));
    put(blob, "a blob");
    // The suffix is matched with its letter case: "a.part" and the bare ".part" go, "x.PART"
    // stays.
    for (const char* name : {"a.part", ".part", "x.PART", "notes.txt"})
        put(blob.parent_path() / name, "left");
    put(blob_path(home_.env(), 8, std::string(64, 'b'))->parent_path() /
            (std::string(64, 'b') + ".part"),
        "cut");
    (void)recover_unfinished_installs(env_);
    // Two levels above a blob is the folder holding the packages. Names go into a set because a
    // directory is listed in no fixed order; package 8 held just a part file and so adds nothing.
    std::set<std::string> left;
    for (const auto& package : fs::directory_iterator(blob.parent_path().parent_path())) {
        for (const auto& entry : fs::directory_iterator(package.path()))
            left.insert(package.path().filename().string() + "/" +
                        entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"pkg-7/" + std::string(64, 'a'), "pkg-7/x.PART",
                                           "pkg-7/notes.txt"}));
}

TEST_F(InstallRecordTest, CompletionMarkerIsWrittenAfterThePlacedFilesWereFlushed) {
    if (!build::kDevelopment)
        GTEST_SKIP() << "the operation recorder exists in development builds";
    std::vector<std::pair<std::string, fs::path>> ops;
    std::mutex mutex;
    // Notes each file operation in order. The lock keeps the list whole if operations come from
    // several threads.
    env_.set_operation_recorder([&](std::string_view kind, const fs::path& path) {
        std::lock_guard lock(mutex);
        ops.emplace_back(std::string(kind), path);
    });
    (void)install("patched");
    // Ends the recording before the list is searched, and drops the callback that refers to this
    // test's local variables.
    env_.set_operation_recorder({});
    auto placed = std::find_if(ops.begin(), ops.end(), [&](const auto& op) {
        return op.first == "rename" && op.second == game_ / "a.txt";
    });
    // The search starts at the rename, so a flush made before the file was in place cannot count.
    auto synced = std::find_if(placed, ops.end(), [&](const auto& op) {
        return op.first == "syncfs" && op.second == game_;
    });
    // Searching backwards finds the last write to the record. base() points one past it, hence the
    // -1 below: a last write at index 9 gives base 10, and the flush must come before 9. With no
    // such write, base is the beginning, the right side is -1 and the check fails.
    auto marker = std::find_if(ops.rbegin(), ops.rend(), [&](const auto& op) {
                      return op.first == "write" && op.second == record();
                  }).base();
    ASSERT_NE(placed, ops.end());
    ASSERT_NE(synced, ops.end());
    EXPECT_LT(synced - ops.begin(), marker - ops.begin() - 1);
    EXPECT_TRUE(install_record_complete(home_.env(), 42));
}

}  // namespace
}  // namespace kestova
