/*
 * Runs whole deployments through deploy_package and compares the game folder, the journal on disk
 * and the progress reports with what the plan should give. The tests pin down an order: paths are
 * checked, new folders are journalled, originals are backed up and synced, the journal records
 * that, and only then are files renamed into place. A failed check or backup must leave the game
 * files alone, and roll_back_journal must undo a deployment from its journal. The closing tests
 * take the entry limit and the worker pool on their own.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/stage_trace.h"
#include "build_config.h"
#include "deploy/journal_log.h"
#include "deploy/pipeline.h"
#include "deploy/rollback.h"
#include "deploy/worker_pool.h"
#include "deploy_fixture.h"

namespace kestova::testing {
namespace {

class PipelineTest : public DeployFixture {
protected:
    std::vector<std::uint64_t> reports;
    std::mutex mutex;
    // Calls can come from several workers at once, hence the lock. Their order is not fixed
    // either, so tests sort the reports before comparing a whole run.
    DeployProgressFn progress = [this](std::uint64_t n) {
        std::lock_guard lock(mutex);
        reports.push_back(n);
    };

    Result<DeployOutcome, InstallError> run(Journal& journal,
                                            const std::vector<ManifestFile>& files) {
        return deploy_package(journal, files, std::nullopt, progress, StageTrace{});
    }
    // Reads the journal back from its file, so a test sees what a rollback after a crash would see
    // and not the state in memory.
    Journal on_disk(const Journal& journal) {
        return *load_journal(
            env_, *journal_path(env_, journal.header.persistent, journal.header.session_id));
    }
};

TEST_F(PipelineTest, PlacesNewReplacedAndNestedFilesWithBackups) {
    write_text(game_ / "Data" / "a.txt", "old a");
    // The paths mix a backslash, a doubled slash and a "." in the middle, which must all come out
    // as plain paths. "C/D" shares no folder with the disk, but the file before it in the plan
    // already claimed "c/d", so g.txt joins that folder instead of making a twin that differs only
    // in case.
    std::vector<ManifestFile> files = {
        stored_file("data\\a.txt", "new a", true), stored_file("Data/Sub//b.txt", "new b"),
        stored_file("c/./d/e.txt", "new e"), stored_file("C/D/g.txt", "new g")};
    Journal journal = make_journal();
    auto outcome = run(journal, files);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(outcome->placed, 4u);
    // The existing "Data" folder is reused for "data" (case rule of game folders).
    EXPECT_EQ(outcome->destinations,
              (std::vector<fs::path>{game_ / "Data/a.txt", game_ / "Data/Sub/b.txt",
                                     game_ / "c/d/e.txt", game_ / "c/d/g.txt"}));
    EXPECT_EQ(read_text(game_ / "Data/a.txt"), "new a");
    EXPECT_EQ(read_text(game_ / "c/d/e.txt"), "new e");
    EXPECT_FALSE(fs::exists(game_ / "data"));

    Journal disk = on_disk(journal);
    ASSERT_EQ(disk.entries.size(), 4u);
    for (const auto& entry : disk.entries)
        EXPECT_EQ(entry.state, EntryState::Deployed);
    // Only the first file replaced something, so only its entry has a backup; the hash belongs to
    // the old content, not to the new.
    ASSERT_TRUE(disk.entries[0].backup_path.has_value());
    EXPECT_EQ(read_text(*disk.entries[0].backup_path), "old a");
    EXPECT_EQ(*disk.entries[0].original_sha256, sha256_hex("old a"));
    EXPECT_FALSE(disk.entries[1].backup_path.has_value());
    // Four placements give five reports, because the starting count 0 is reported as well.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(fs::exists(game_ / "C"));
}

// The folders a deployment makes are named in its journal before any is made, and its rollback
// takes back each it leaves empty, deepest first: never one the game had, nor one that holds
// something now.
TEST_F(PipelineTest, FoldersTheDeploymentMadeGoWithItsRollback) {
    write_text(game_ / "Data" / "a.txt", "old a");
    fs::create_directories(game_ / "Empty");
    const Snapshot before = snapshot(game_);
    std::vector<ManifestFile> files = {
        stored_file("Data/a.txt", "new a", true), stored_file("Data/Sub/b.txt", "new b"),
        stored_file("New/Deep/Er/c.txt", "new c"), stored_file("Kept/d.txt", "new d"),
        stored_file("Empty/e.txt", "new e")};
    Journal journal = make_journal();
    ASSERT_TRUE(run(journal, files).ok());
    // Parents stand before their children, in plan order, so going backwards through the list
    // empties the deepest folders first. "Data" and "Empty" are missing from it because they
    // existed before, which is also what keeps "Empty" from being removed.
    EXPECT_EQ(on_disk(journal).made_folders,
              (std::vector<fs::path>{game_ / "Data/Sub", game_ / "New", game_ / "New/Deep",
                                     game_ / "New/Deep/Er", game_ / "Kept"}));
    // This file did not come from the deployment. The rollback takes d.txt away but must leave
    // "Kept" standing, since it is not empty.
    write_text(game_ / "Kept" / "save.dat", "the user's");

    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    Snapshot expected = before;
    expected.folders.insert("Kept");
    expected.files["Kept/save.dat"] = {"the user's", 0644};
    EXPECT_EQ(snapshot(game_), expected);
}

// A deployment that fails while making a path too long for the system leaves none of the folders
// it made on the way.
TEST_F(PipelineTest, FailedDeploymentLeavesNoFolderItMade) {
    write_text(game_ / "keep.txt", "game's");
    const Snapshot before = snapshot(game_);
    std::string deep;
    // Forty folders of 121 characters with their slash make 4840, above the 4096 Linux allows for
    // a path, while each name of 120 stays below the limit of 255 for one name. So the first
    // folders succeed and the failure comes midway.
    for (int i = 0; i < 40; ++i)
        deep += std::string(120, static_cast<char>('a' + i % 26)) + "/";
    Journal journal = make_journal();
    auto outcome =
        run(journal, {stored_file("short/x.txt", "x"), stored_file(deep + "y.txt", "y")});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, InstallError::Kind::Io);
    // Makes sure the failure came after many folders were made; otherwise the rollback would have
    // nothing to prove.
    EXPECT_GT(folder_count(game_), 20u);
    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_EQ(snapshot(game_), before);
}

// Every unsafe plan fails before any folder is made or byte written.
TEST_F(PipelineTest, PathsLeavingTheGameFolderFailBeforeAnyWrite) {
    testing::TempFolder outside;
    write_text(outside.path() / "victim.txt", "keep");
    fs::create_directories(game_ / "inner");
    // Two links lead to things outside, a folder and a file, and a third points to an outside file
    // that is not there; writing through that one would create it. "alias" stays inside the game
    // folder and is refused only as a file's own name.
    fs::create_directory_symlink(outside.path(), game_ / "out");
    fs::create_symlink(outside.path() / "victim.txt", game_ / "inner" / "link.txt");
    fs::create_symlink(outside.path() / "nothing.txt", game_ / "dangling.txt");
    fs::create_directory_symlink(game_ / "inner", game_ / "alias");
    // The detail is the path the error must quote. Paths refused for their text alone come back as
    // written, while those refused after a look at the folders come back with backslashes, in the
    // manifest's own letter case. A "." is refused at the front, though one in the middle is
    // dropped, as "c/./d/e.txt" above shows. The explicit length 16 keeps the zero byte and the x
    // behind it; cut at the zero, the path would match the first file.
    struct Case {
        std::string rel_path;
        std::string detail;
    } cases[] = {
        {"a/../b.txt", "a/../b.txt"},
        {"../b.txt", "../b.txt"},
        {"./b.txt", "./b.txt"},
        {"/b.txt", "/b.txt"},
        {"C:/b.txt", "C:/b.txt"},
        {"", ""},
        {"out/x.txt", "out\\x.txt"},
        {"OUT/new/x.txt", "OUT\\new\\x.txt"},
        {"inner/link.txt", "inner\\link.txt"},
        {"dangling.txt", "dangling.txt"},
        {"x.txt", "X.TXT"},  // named twice, letter case aside
        {std::string("fine/first.txt\0x", 16), std::string("fine/first.txt\0x", 16)},
        {"inner", "inner"},  // a folder, which a file never replaces
        {"alias", "alias"},  // a link to one
    };
    for (const auto& c : cases) {
        // A harmless file comes first in each plan, so placing files as they are checked would
        // show up as a change.
        std::vector<ManifestFile> files = {stored_file("fine/first.txt", "1"),
                                           stored_file(c.rel_path, "2")};
        if (c.rel_path == "x.txt")
            files.push_back(stored_file("X.TXT", "3"));
        Snapshot game_before = snapshot(game_);
        std::size_t folders_before = folder_count(game_);
        // The count starts at zero for each case, so the check below covers this deployment alone
        // and not the fixture's writes.
        env_.reset_operation_count();
        Journal journal = make_journal();
        auto outcome = run(journal, files);
        ASSERT_FALSE(outcome.ok()) << c.rel_path;
        EXPECT_EQ(outcome.error().text(), "unsafe destination path: " + c.detail);
        EXPECT_EQ(env_.operation_count(), 0u) << c.rel_path;
        EXPECT_EQ(snapshot(game_), game_before) << c.rel_path;
        EXPECT_EQ(folder_count(game_), folders_before) << c.rel_path;
        EXPECT_EQ(read_text(outside.path() / "victim.txt"), "keep");
        EXPECT_FALSE(fs::exists(outside.path() / "x.txt"));
        EXPECT_FALSE(fs::exists(*journal_path(env_, true, journal.header.session_id)));
    }
    // A link that stays inside the game folder is followed.
    Journal journal = make_journal();
    // The path goes through the link as a folder this time, and the file arrives in the folder it
    // points to.
    auto outcome = run(journal, {stored_file("alias/y.txt", "y")});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(read_text(game_ / "inner" / "y.txt"), "y");
}

TEST_F(PipelineTest, ModFolderSelectionAndRequirement) {
    ManifestFile mod = stored_file("m.txt", "mod file");
    mod.target_root = "mod";
    // Only the exact lower-case "mod" selects the mod folder; "MOD" counts as the game folder,
    // which is where u.txt is found at the end.
    ManifestFile upper = stored_file("u.txt", "upper");
    upper.target_root = "MOD";
    Journal journal = make_journal();
    // No mod folder is set and the bad path stands last, yet the bad path is what gets reported:
    // paths are checked before the mod folder is asked for.
    auto refused = run(journal, {upper, mod, stored_file("../bad", "x")});
    EXPECT_EQ(refused.error().kind, InstallError::Kind::UnsafePath);
    refused = run(journal, {upper, mod});
    EXPECT_EQ(refused.error().text(),
              "the mod folder is required for this game but is not configured");

    journal.header.mod_root = data_.path() / "mods";
    // The subfolder comes from the header and not from the manifest, but ".." is refused in it all
    // the same.
    journal.header.mod_subdir = "x/../y";
    EXPECT_EQ(run(journal, {mod}).error().text(), "unsafe destination path: x/../y");
    journal.header.mod_subdir = "Pack";
    auto outcome = run(journal, {upper, mod});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(read_text(game_ / "u.txt"), "upper");
    EXPECT_EQ(read_text(data_.path() / "mods" / "Pack" / "m.txt"), "mod file");
}

TEST_F(PipelineTest, FailedBackupLeavesEveryEntryPlannedAndNoGameFileChanged) {
    for (int i = 0; i < 5; ++i)
        write_text(game_ / ("f" + std::to_string(i)), "old");
    std::vector<ManifestFile> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(stored_file("f" + std::to_string(i), "new", true));
    // A socket cannot be copied, so its backup fails.
    fs::remove(game_ / "f3");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string where = (game_ / "f3").string();
    // A Unix socket address has a small fixed buffer for its path; a long temporary folder must
    // fail here and not overflow in the strcpy.
    ASSERT_LT(where.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, where.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Snapshot before = snapshot(game_);
    Journal journal = make_journal();
    auto outcome = run(journal, files);
    ::close(sock);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, InstallError::Kind::Io);
    EXPECT_EQ(snapshot(game_).files.size(), before.files.size());
    EXPECT_EQ(read_text(game_ / "f0"), "old");
    // Four of the five originals could be copied, yet none may be recorded as BackedUp: that step
    // waits until the whole backup pass has succeeded.
    for (const auto& entry : on_disk(journal).entries)
        EXPECT_EQ(entry.state, EntryState::Planned);
}

TEST_F(PipelineTest, BackupsReachTheDeviceBeforeTheJournalNamesThemAndBeforeAnyPlacement) {
    if (!build::kDevelopment)
        GTEST_SKIP() << "the operation recorder exists in development builds";
    std::vector<ManifestFile> files;
    for (int i = 0; i < 4; ++i) {
        write_text(game_ / ("f" + std::to_string(i)), "old");
        files.push_back(stored_file("f" + std::to_string(i), "new", true));
    }
    std::vector<std::pair<std::string, fs::path>> ops;
    std::mutex ops_mutex;
    // The recorder can be called from several workers, so ops has its own lock. It is taken off
    // again after the run because it refers to local variables of this test.
    env_.set_operation_recorder([&](std::string_view kind, const fs::path& path) {
        std::lock_guard lock(ops_mutex);
        ops.emplace_back(std::string(kind), path);
    });
    Journal journal = make_journal();
    auto outcome = run(journal, files);
    env_.set_operation_recorder({});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();

    // Gives the position of the first match from begin on, counted from the start of ops, or
    // ops.size() if there is none. A missing sync or flush therefore breaks the strict comparisons
    // at the end.
    auto at = [&](auto begin, auto match) {
        return std::find_if(begin, ops.end(), [&](const auto& op) { return match(op); }) -
               ops.begin();
    };
    // Searches from the back. base() points one past the operation found, so one is taken off: for
    // a match at position 5 base() is at 6 and the result is 5. With no match it is -1, which
    // ASSERT_GE catches.
    auto last_copy =
        std::find_if(ops.rbegin(), ops.rend(),
                     [this](const auto& op) {
                         return op.first == "write" && is_inside_backup_roots(env_, op.second);
                     })
            .base() -
        ops.begin() - 1;
    auto folder = *backup_dir_path(env_, true, journal.header.session_id);
    auto synced = at(ops.begin() + last_copy,
                     [&](const auto& op) { return op.first == "syncfs" && op.second == folder; });
    auto record = *journal_path(env_, true, journal.header.session_id);
    auto named = at(ops.begin() + synced,
                    [&](const auto& op) { return op.first == "flush" && op.second == record; });
    // This search starts at the front and not at named, so a rename that came too early would be
    // found and fail the test.
    auto placed = at(ops.begin(), [](const auto& op) { return op.first == "rename"; });
    ASSERT_GE(last_copy, 0);
    EXPECT_LT(synced, named);
    EXPECT_LT(named, placed);
    // Without any rename placed would equal ops.size() and pass the check above, so this one
    // proves that a placement took place.
    EXPECT_LT(placed, static_cast<std::ptrdiff_t>(ops.size()));
}

TEST_F(PipelineTest, FailedPlacementsStillPlaceTheOthersAndReportTheFirst) {
    std::vector<ManifestFile> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(stored_file("f" + std::to_string(i), "c" + std::to_string(i)));
    // One file gets a wrong hash and another a compression name that fails. f1 is the error
    // expected because it comes first in the plan, whichever worker fails first.
    files[1].sha256_plain = std::string(64, '0');
    files[3].compression = "Brotli";
    Journal journal = make_journal();
    auto outcome = run(journal, files);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text(), "content hash mismatch for f1");
    auto disk = on_disk(journal);
    std::vector<EntryState> states;
    for (const auto& e : disk.entries)
        states.push_back(e.state);
    // The two failed files stay BackedUp although there was no original to save: the state says
    // the backup step is done, not that a backup exists.
    EXPECT_EQ(states, (std::vector<EntryState>{EntryState::Deployed, EntryState::BackedUp,
                                               EntryState::Deployed, EntryState::BackedUp,
                                               EntryState::Deployed}));
    EXPECT_FALSE(
        fs::exists(*blob_path(env_, 7, files[1].blob_name)));  // discarded for a new download
    // Failed files count as handled too, so the reports still reach 5.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(PipelineTest, SkipModeLeavesRightFilesAloneAndUsesTheCache) {
    std::vector<ManifestFile> files;
    for (int i = 0; i < 7; ++i)
        files.push_back(stored_file("f" + std::to_string(i), "c" + std::to_string(i)));
    for (int i = 0; i < 3; ++i)
        write_text(game_ / ("f" + std::to_string(i)), "c" + std::to_string(i));
    // The content of f0 is right but its owner cannot write it. Skipping it must still add that
    // permission, as checked below.
    fs::permissions(game_ / "f0", fs::perms::owner_read);
    Journal journal = make_journal("skip", false);
    // Turning this off lets a deployment skip files whose content is already right. f0 to f2 are
    // skipped, so 4 of 7 are placed and journalled, while destinations still lists all 7.
    journal.header.restore_on_exit = false;
    auto outcome = run(journal, files);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(outcome->placed, 4u);
    EXPECT_EQ(outcome->destinations.size(), 7u);
    // Read before the sort: the skipped files are reported together, first and in one step.
    EXPECT_EQ(reports.front(), 3u);
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
    EXPECT_TRUE(fs::status(game_ / "f0").permissions() ==
                (fs::perms::owner_read | fs::perms::owner_write));
    EXPECT_EQ(on_disk(journal).entries.size(), 4u);

    // Second run: every file is right and the journal is not written again.
    reports.clear();
    Journal again = make_journal("skip-2", false);
    again.header.restore_on_exit = false;
    outcome = run(again, files);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->placed, 0u);
    // With nothing to place there is a single report, already at the full count.
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{7}));
    EXPECT_FALSE(fs::exists(*journal_path(env_, false, "skip-2")));
}

TEST_F(PipelineTest, EmptyPlanTouchesNoGameFolder) {
    Journal journal = make_journal();
    // The game folder does not exist, and an empty plan must neither fail for that nor create it.
    // The session's backup folder is made even so, but no journal, as there is no entry to write.
    journal.header.main_root = data_.path() / "missing-game";
    auto outcome = run(journal, {});
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome->destinations.empty());
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(fs::is_directory(kestova() / "install-backups" / "install-42"));
    EXPECT_FALSE(fs::exists(journal.header.main_root));
    EXPECT_FALSE(fs::exists(*journal_path(env_, true, "install-42")));
}

// The two numbers are added: 10 + 16777207 = 16777217 still fits, one more does not. That many
// entries end at index 16777216, which agrees with the format test, where a record with index
// 16777217 stops the reader.
TEST(JournalRoom, PlansBeyondTheIndexCapAreRefused) {
    EXPECT_TRUE(journal_has_room(0, 16777217));
    EXPECT_FALSE(journal_has_room(0, 16777218));
    EXPECT_FALSE(journal_has_room(10, 16777208));
    EXPECT_TRUE(journal_has_room(10, 16777207));
}

TEST(WorkerPool, WorkerCountsAndResultOrder) {
    // The cases fit one rule: take the processor count, hold it between 2 and 8, then use no more
    // workers than items. An unknown count of 0 therefore gives 2 workers for 100 items, but 1 for
    // a single item.
    struct Case {
        std::size_t items;
        unsigned processors;
        std::size_t workers;
    } cases[] = {{2, 1, 2}, {3, 16, 3}, {100, 16, 8}, {100, 4, 4}, {100, 0, 2}, {1, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(pass_worker_count(c.items, c.processors), c.workers);

    std::vector<int> items(50);
    for (int i = 0; i < 50; ++i)
        items[i] = i;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // The short sleep on each seventh item lets later items finish earlier, so results must be
    // stored by index and not by arrival. Item i equals its index, so slot i holds i * 10 + i, or
    // i * 11.
    auto results = run_parallel(items, [&](std::size_t index, int item) {
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        if (item % 7 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return static_cast<int>(index) * 10 + item;
    });
    ASSERT_EQ(results.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(results[i], i * 11);
    // With many items the calling thread only waits; a single item, tested next, runs on the
    // caller without starting a thread.
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
    std::vector<int> one = {5};
    std::thread::id ran_on;
    run_parallel(one, [&](std::size_t, int) {
        ran_on = std::this_thread::get_id();
        return 0;
    });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace kestova::testing
