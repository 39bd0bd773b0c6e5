/*
 * Deploys over game folders that hold links, changed files, very long names or leftovers, and
 * follows what the rollback restores, leaves alone or puts aside. The usual path is a snapshot,
 * deploy(), a change made behind the journal's back, roll_back_journal() and a comparison of the
 * folder, the report and the kept backups. An original that cannot go back must survive in a kept
 * folder, while the journal file still goes, which closes the record. The last test records the
 * file operations to check their order and not only their result.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/stage_trace.h"
#include "build_config.h"
#include "deploy/journal_log.h"
#include "deploy/kept_backups.h"
#include "deploy/pipeline.h"
#include "deploy/rollback.h"
#include "deploy_fixture.h"

namespace kestova::testing {
namespace {

// What a user's game folder may hold besides plain files: links, hard links, folders, files the
// game itself changes, and the folder moving away.
class GameFolderTest : public DeployFixture {
protected:
    // Deploys without progress callback or stage trace. The journal is filled in along the way, so
    // a test can look at its entries and roll back the same object.
    Result<DeployOutcome, InstallError> deploy(Journal& journal,
                                               const std::vector<ManifestFile>& files) {
        return deploy_package(journal, files, std::nullopt, DeployProgressFn{}, StageTrace{});
    }
    std::vector<fs::path> kept_folders() { return kept_backup_folders(env_); }
};

// A name of exactly `bytes` bytes: Persian letters (two bytes each), then ASCII to make up the
// rest.
std::string persian_name(std::size_t bytes, char tag) {
    // The five bytes held back are the tag and ".txt". For 255, 125 letters make 250 bytes, the
    // tag 251 and the ending 255. For 254, the letters stop at 248, the tag makes 249, one x makes
    // 250 and the ending 254. The size must be at least 5, as the subtraction is unsigned. The tag
    // keeps names of equal length apart.
    std::string name;
    while (name.size() + 2 <= bytes - 5)
        name += "\u0641";
    name += tag;
    while (name.size() < bytes - 4)
        name += 'x';
    return name + ".txt";
}

// Runs a tool in `folder` and answers its exit status.
int run_in(const fs::path& folder, std::vector<std::string> argv) {
    // The pointers refer to the strings in argv, so argv must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child only. The test process keeps its own, which other threads
    // may rely on.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    // -1 stands for a tool that did not start, could not be waited for or was ended by a signal,
    // so it cannot be mistaken for an exit status.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(GameFolderTest, LinksAndHardLinksAreNeverWrittenThrough) {
    testing::TempFolder outside;
    write_text(game_ / "shared" / "file.pak", "shared original");
    fs::create_directories(game_ / "data");
    fs::create_symlink("../shared/file.pak", game_ / "data" / "file.pak");
    write_text(outside.path() / "hard.bin", "outside original");
    // A second name for the same file: a write in place would change outside/hard.bin too. The
    // hard link needs both folders on one file system.
    ASSERT_EQ(::link((outside.path() / "hard.bin").c_str(), (game_ / "data" / "hard.bin").c_str()),
              0);
    const Snapshot before = snapshot(game_);

    Journal journal = make_journal();
    auto outcome = deploy(journal, {stored_file("data/file.pak", "patched pak", true),
                                    stored_file("data/hard.bin", "patched bin", true)});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    // The patch takes over the name data/file.pak and does not touch the file the link led to.
    EXPECT_EQ(read_text(game_ / "shared" / "file.pak"), "shared original");
    EXPECT_FALSE(fs::is_symlink(game_ / "data" / "file.pak"));
    EXPECT_EQ(read_text(game_ / "data" / "file.pak"), "patched pak");
    EXPECT_EQ(read_text(game_ / "data" / "hard.bin"), "patched bin");
    EXPECT_EQ(read_text(outside.path() / "hard.bin"), "outside original");
    EXPECT_TRUE(fs::is_symlink(*journal.entries[0].backup_path));  // the link itself is kept

    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_TRUE(report.unrestored.empty());
    EXPECT_EQ(report.restored, 2u);
    EXPECT_EQ(snapshot(game_), before);  // the link is a link again, to the same place
    EXPECT_EQ(read_text(outside.path() / "hard.bin"), "outside original");
}

// A journal written before the plan check refused folders: the rollback takes away only files it
// placed, never a folder or a link of the game's, and the record does not stay blocked.
TEST_F(GameFolderTest, RollbackLeavesFoldersAndLinksItDidNotMake) {
    write_text(game_ / "folder" / "inside.txt", "game's");
    write_text(game_ / "real.txt", "game's");
    fs::create_symlink("real.txt", game_ / "link.txt");
    const Snapshot before = snapshot(game_);
    Journal journal = make_journal();
    // Each entry claims a deployed file without a backup, the form in which a rollback would take
    // the file away again.
    for (const char* name : {"folder", "link.txt"}) {
        journal.entries.push_back({game_ / name, std::nullopt, std::nullopt, EntryState::Deployed});
    }
    // Puts both entries on disk, so that the missing journal file at the end shows a closed record
    // and not one that was never written.
    ASSERT_TRUE(persist_entry_range(journal, 0, 2).ok());
    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_EQ(report.removed, 0u);
    EXPECT_EQ(snapshot(game_), before);
    EXPECT_FALSE(fs::exists(*journal_path(env_, true, journal.header.session_id)));
}

TEST_F(GameFolderTest, FilesChangedAfterDeploymentAreLeftAndTheirBackupsKept) {
    write_text(game_ / "a.txt", "original a");
    write_text(game_ / "b.txt", "original b");
    Journal journal = make_journal();
    auto outcome = deploy(
        journal, {stored_file("a.txt", "patched a", true), stored_file("b.txt", "patched b", true),
                  stored_file("new.txt", "patched new")});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    // One changed file has an original in the backups, the other was new and has none; the
    // rollback treats them differently.
    write_text(game_ / "a.txt", "updated by the game");
    write_text(game_ / "new.txt", "rewritten by the game");

    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    // Only b.txt still holds what was deployed, so it alone is restored. a.txt gives the single
    // unrestored line, since its original could not go back; new.txt has no original and gives
    // none.
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(read_text(game_ / "a.txt"), "updated by the game");
    EXPECT_EQ(read_text(game_ / "b.txt"), "original b");
    EXPECT_EQ(read_text(game_ / "new.txt"), "rewritten by the game");
    ASSERT_EQ(report.unrestored.size(), 1u);
    auto kept = kept_folders();
    ASSERT_EQ(kept.size(), 1u);
    // The kept folder takes the session id and a number, which sets it apart from the backup
    // folder a later deployment with the same id would use.
    EXPECT_EQ(kept[0].filename(), "install-42-kept-1");
    EXPECT_NE(report.unrestored[0].find(kept[0].string()), std::string::npos);
    EXPECT_EQ(read_text(kept[0] / backup_file_name(game_ / "a.txt")), "original a");
    // The readme repeats the report's line after its header, so the user finds the same
    // explanation beside the files.
    EXPECT_EQ(read_text(kept[0] / kBackupReadmeName),
              backup_readme_header() + report.unrestored[0] + "\r\n");
    EXPECT_FALSE(fs::exists(*journal_path(env_, true, journal.header.session_id)));
}

TEST_F(GameFolderTest, MovedGameFolderClosesTheRecordAndKeepsItsBackups) {
    write_text(game_ / "data" / "a.txt", "original a");
    Journal journal = make_journal();
    auto outcome = deploy(journal, {stored_file("data/a.txt", "patched a", true),
                                    stored_file("data/new.txt", "patched new")});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    // The journal still names the old path, where nothing is left.
    fs::rename(game_, data_.path() / "moved");

    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    // Two files were deployed, but only a.txt had an original to lose, so there is one line.
    EXPECT_EQ(report.unrestored.size(), 1u);
    EXPECT_FALSE(fs::exists(*journal_path(env_, true, journal.header.session_id)));
    EXPECT_FALSE(fs::exists(game_));  // nothing is made where the game was
    auto kept = kept_folders();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0] / backup_file_name(game_ / "data" / "a.txt")), "original a");

    // The game can be deployed again at its new place.
    game_ = data_.path() / "moved";
    // Uses the session id of the record just closed. The moved a.txt already holds the patched
    // text, so the deployment replaces it with equal bytes.
    Journal again = make_journal();
    again.header.main_root = game_;
    auto redeployed = deploy(again, {stored_file("data/a.txt", "patched a", true)});
    EXPECT_TRUE(redeployed.ok());
}

// A backup folder this deployment did not make is never filled or deleted by it.
TEST_F(GameFolderTest, EarlierBackupFolderIsKeptAsideBeforeANewDeployment) {
    // The very folder the next deployment would use for its backups, filled beforehand by hand.
    auto folder = *backup_dir(env_, true, "install-42");
    write_text(folder / "0123456789abcdef-a.txt", "true original");
    write_text(game_ / "a.txt", "patched by a lost install");
    Journal journal = make_journal();
    ASSERT_TRUE(deploy(journal, {stored_file("a.txt", "patched again", true)}).ok());
    RestoreReport report = roll_back_journal(journal);
    // The rollback returns the file as this deployment found it. The older original is not put in
    // its place but stays in the kept folder.
    EXPECT_EQ(read_text(game_ / "a.txt"), "patched by a lost install");
    auto kept = kept_folders();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0] / "0123456789abcdef-a.txt"), "true original");
    EXPECT_TRUE(fs::exists(kept[0] / kBackupReadmeName));
}

// Every name the file system takes installs: as a new file, over an existing original and as a
// zip member (made by Info-ZIP).
TEST_F(GameFolderTest, NamesAsLongAsTheFileSystemTakesInstallAndRollBack) {
    // The limit on common Linux file systems is 255 bytes, not characters, so names of two-byte
    // letters reach it with about half as many.
    const std::string longest = persian_name(255, 'o');
    write_text(game_ / "data" / longest, "original with the longest name");
    write_text(game_ / "Game.exe", "MZ");
    const Snapshot before = snapshot(game_);
    std::vector<ManifestFile> files;
    // A temporary name with a dot before and ".kestova-new" behind adds 13 bytes: 243 + 13 is 256,
    // one too many. From 243 up, such a name could no longer be created beside its target.
    for (std::size_t bytes : {243, 250, 254, 255})
        files.push_back(
            stored_file("data/" + persian_name(bytes, 'n'), "new " + std::to_string(bytes)));
    files.push_back(stored_file("data/" + longest, "patched longest", true));

    testing::TempFolder zip_work;
    const std::string member = persian_name(255, 'm');
    write_text(zip_work.path() / member, "from the archive");
    // Run inside the folder so that the member is stored under its bare name, without a path. The
    // test needs the zip tool on the search path.
    ASSERT_EQ(run_in(zip_work.path(), {"zip", "-q", "-X", "pack.zip", member}), 0);
    // The archive is unpacked into the folder its entry names, so the member appears in pack/.
    files.push_back(stored_file("pack/pack.zip", read_text(zip_work.path() / "pack.zip")));

    Journal journal = make_journal();
    auto outcome = deploy(journal, files);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(read_text(game_ / "data" / persian_name(255, 'n')), "new 255");
    EXPECT_EQ(read_text(game_ / "data" / longest), "patched longest");
    EXPECT_EQ(read_text(game_ / "pack" / member), "from the archive");

    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_TRUE(report.unrestored.empty());
    // Only the file with the longest name had an original; everything else was new and is removed.
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(snapshot(game_), before);
}

// What a replacing write cut short left beside a target goes with the rollback, under the
// sibling's name and under the longer one earlier versions used.
TEST_F(GameFolderTest, LeftoversOfWritesCutShortGoWithTheRollback) {
    write_text(game_ / "a.txt", "original a");
    const Snapshot before = snapshot(game_);
    Journal journal = make_journal();
    ASSERT_TRUE(deploy(journal, {stored_file("a.txt", "patched a", true)}).ok());
    const fs::path sibling = fileops::replacement_sibling(game_ / "a.txt");
    // In the target's own folder, where a rename over the target stays within one file system.
    EXPECT_EQ(sibling.parent_path(), game_);
    EXPECT_EQ(sibling.filename().native().size(), 25u);
    // Neither leftover is an entry of the journal, so the rollback has to work out both names from
    // the target's path.
    write_text(sibling, "cut short");
    write_text(game_ / ".a.txt.kestova-new", "cut short by an earlier version");
    RestoreReport report = roll_back_journal(journal);
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(snapshot(game_), before);
}

// Power loss: what the rollback put back is on the device before any backup of it goes.
TEST_F(GameFolderTest, RestoredFilesAreFlushedBeforeTheirBackupsAreDeleted) {
    if (!build::kDevelopment)
        GTEST_SKIP() << "the operation recorder exists in development builds";
    fs::path mods = data_.path() / "mods";
    write_text(game_ / "a.txt", "original a");
    write_text(mods / "m.txt", "original m");
    Journal journal = make_journal();
    journal.header.mod_root = mods;
    auto mod_file = stored_file("m.txt", "patched m", true);
    // Resolved against mod_root instead of main_root, which gives the rollback a second root to
    // deal with.
    mod_file.target_root = "mod";
    ASSERT_TRUE(deploy(journal, {stored_file("a.txt", "patched a", true), mod_file}).ok());

    // Checks the two ways back: the rollback of a whole journal and the restoring of a single
    // entry. The whole one must come first, as it closes install-42 and leaves the original a.txt
    // for the second deployment.
    for (bool whole : {true, false}) {
        std::mutex mutex;
        std::vector<std::pair<std::string, fs::path>> ops;
        env_.set_operation_recorder([&](std::string_view kind, const fs::path& path) {
            // Operations may be reported from several threads, and the vector needs one writer at
            // a time.
            std::lock_guard lock(mutex);
            ops.emplace_back(std::string(kind), path);
        });
        if (whole) {
            (void)roll_back_journal(journal);
        } else {
            Journal next = make_journal("install-43");
            next.header.mod_root = mods;
            // The second deployment goes unrecorded, since its own flushes and removals could
            // otherwise satisfy or spoil the check on the restore.
            env_.set_operation_recorder({});
            ASSERT_TRUE(deploy(next, {stored_file("a.txt", "patched a", true)}).ok());
            ops.clear();
            env_.set_operation_recorder([&](std::string_view kind, const fs::path& path) {
                ops.emplace_back(std::string(kind), path);
            });
            (void)restore_entries(std::move(next), {game_ / "a.txt"});
        }
        // The recorder refers to locals of this loop, so it is taken off before they are read and
        // go out of scope.
        env_.set_operation_recorder({});
        // Looks for the first removal inside the backup folders; removals in the game folder, such
        // as those of new files, do not count.
        auto first_removal = std::find_if(ops.begin(), ops.end(), [&](const auto& op) {
            return (op.first == "remove" || op.first == "remove_tree") &&
                   is_inside_backup_roots(env_, op.second);
        });
        ASSERT_NE(first_removal, ops.end()) << whole;
        // Searches only the operations before that removal, so a flush that came later does not
        // pass.
        auto synced = [&](const fs::path& root) {
            return std::any_of(ops.begin(), first_removal, [&](const auto& op) {
                return op.first == "syncfs" && op.second == root;
            });
        };
        EXPECT_TRUE(synced(game_)) << whole;  // the mod folder shares its file system here
        EXPECT_EQ(read_text(game_ / "a.txt"), "original a");
    }
}

}  // namespace
}  // namespace kestova::testing
