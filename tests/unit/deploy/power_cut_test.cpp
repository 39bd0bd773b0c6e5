/*
 * Checks that a power cut during an install or uninstall costs no original game file. A run is
 * recorded as a log of file operations, `RunModel` turns the log into disk states a cut could
 * leave, and `try_state` gives a verdict on one of them. A cut is the number of operations issued
 * before the power went; a predicate over the steps then says which of the unflushed ones still
 * reached the disk. The last group of tests feeds short hand-made logs to the model to pin what
 * each kind of flush covers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "build_config.h"
#include "crash_states.h"
#include "platform/env.h"
#include "scenario.h"
#include "support/temp_folder.h"
#include "sweep.h"
#include "vault/layout.h"

namespace kestova::power_cut {
namespace {

namespace fs = std::filesystem;
using fileops::OperationKind;
using Step = RunModel::Step;
using StepKind = RunModel::StepKind;

// A fresh folder on a memory file system where there is one: every state's recovery flushes it.
class ShmFolder {
public:
    ShmFolder() {
        fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        // `mkdtemp` writes the name it picks over the six X's, so the pattern must be a string
        // that can be changed.
        std::string pattern = (base / "kestova-power-cut-test-XXXXXX").string();
        // Canonical because `in_game` compares paths as text: a symbolic link on the way to the
        // temporary folder could give one file two spellings.
        path_ = fs::canonical(::mkdtemp(pattern.data()));
    }
    ~ShmFolder() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal without throwing, as an
        // exception must not leave a destructor.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string lines_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

class PowerCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in `SetUp` also keeps the test body from running, so nothing tries to record
        // without a trace.
        if (!build::kDevelopment)
            GTEST_SKIP() << "the operation trace exists in development builds";
    }

    // The reference is to the run held in `run_`, so it ends with the next call or with
    // `run_.reset()`.
    RecordedRun& record(Phase phase, ScenarioSize size = {12, 4, 3}) {
        auto run = RecordedRun::record(phase, folder_.path(), size);
        EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
        run_ = std::move(run).value();
        return *run_;
    }

    // The cut just after the last operation that `match` accepts.
    std::size_t after_last(const std::function<bool(const LoggedOperation&)>& match) const {
        const auto& log = run_->model().log();
        // Testing before the decrement lets an empty log fall through without wrapping round. If
        // the last match is at index 6, the cut is 7: operations 0 to 6 were issued.
        for (std::size_t i = log.size(); i-- > 0;) {
            if (match(log[i]))
                return i + 1;
        }
        // Not fatal: the test is marked as failed, and the caller goes on with a cut of 0.
        ADD_FAILURE() << "no such operation";
        return 0;
    }
    // Works on the text alone, as a logged path may be gone by now. Seen from `game`, `game/a/b`
    // is `a/b` and lies inside; `data/x` is `../data/x`, and its first part puts it outside.
    bool in_game(const fs::path& path) const {
        auto relative = path.lexically_relative(folder_.path() / "game");
        return !relative.empty() && *relative.begin() != "..";
    }

    ShmFolder folder_;
    std::unique_ptr<RecordedRun> run_;
};

TEST_F(PowerCutTest, NoStateOfABoundedSweepLosesAnOriginal) {
    for (Phase phase : kPhases) {
        RecordedRun& run = record(phase, {32, 8, 3});
        SweepFigures figures = sweep(run, {{3, 28}});
        std::printf("%s: %zu operations, %zu states tried, %zu failed\n", phase_name(phase),
                    figures.operations, figures.states_tried, figures.states_failed);
        // Some cuts must have been tried in more than one way. A sweep that tried nothing fails
        // here too, as 0 is not greater than 0.
        EXPECT_GT(figures.states_tried, figures.cut_points) << phase_name(phase);
        EXPECT_EQ(figures.states_failed, 0u) << lines_of(figures.first_failure);
        // Ends the old run before the next is recorded in the same folder; the assignment in
        // `record` would end it only afterwards.
        run_.reset();
    }
}

// Each state that showed a fault of the engine, pinned by what it does rather than by its place
// in the log, so that it keeps its meaning when the log changes.

// The install's placed files and the uninstall's originals put back: their new names reach the
// disk, the data under them does not.
TEST_F(PowerCutTest, GameFilesWhoseNamesSurviveTheirDataStillComeBack) {
    for (Phase phase : {Phase::Install, Phase::Uninstall}) {
        RecordedRun& run = record(phase);
        std::size_t cut = after_last([&](const LoggedOperation& op) {
            // The target decides, as the source of the rename may lie outside the game folder.
            return op.kind == OperationKind::Rename && in_game(op.target);
        });
        CrashState state =
            run.model().chosen_state(cut, "names kept, data lost",
                                     [](const Step& step) { return step.kind == StepKind::Names; });
        Verdict verdict = run.try_state(state);
        EXPECT_TRUE(verdict.ok()) << phase_name(phase) << "\n"
                                  << lines_of(verdict.problems)
                                  << lines_of(run.model().describe(state));
        run_.reset();
    }
}

// The store's blobs take their names after one flush covers what was received: a name that
// reaches the disk without its data would be placed unread by the next install.
TEST_F(PowerCutTest, BlobsWhoseNamesSurviveTheirDataHoldTheirBytes) {
    RecordedRun& run = record(Phase::Install);
    const fs::path vault = folder_.path() / "data/Kestova/vault";
    std::size_t cut = after_last([&](const LoggedOperation& op) {
        // Two parents up must be the vault: `vault/ab/<blob>` matches and `vault/<blob>` does not.
        // The name check leaves out other files renamed at that depth.
        return op.kind == OperationKind::Rename && op.target.parent_path().parent_path() == vault &&
               is_blob_name(op.target.filename().string());
    });
    CrashState state = run.model().chosen_state(cut, "names kept, data lost", [](const Step& step) {
        return step.kind == StepKind::Names;
    });
    Verdict verdict = run.try_state(state);
    EXPECT_TRUE(verdict.ok()) << lines_of(verdict.problems)
                              << lines_of(run.model().describe(state));
}

TEST_F(PowerCutTest, BackupsGoneBeforeTheRecordRaiseNoFalseAlarm) {
    RecordedRun& run = record(Phase::Uninstall);
    const auto& log = run.model().log();
    auto is_record_removal = [](const LoggedOperation& op) {
        return op.kind == OperationKind::Remove && op.path.extension() == ".journal";
    };
    // Looks for the folder's name anywhere in the path, so the removal of the backup folder itself
    // counts as well as that of a file in it.
    std::size_t cut = after_last([](const LoggedOperation& op) {
        return op.kind == OperationKind::Remove &&
               op.path.string().find("install-backups") != std::string::npos;
    });
    // `step.op` is an index into the log and leads from a step to its operation. Dropping just the
    // removal of the record leaves it on disk with its backups gone.
    CrashState state = run.model().chosen_state(
        cut, "the record's removal lost",
        [&](const Step& step) { return !is_record_removal(log[step.op]); });
    Verdict verdict = run.try_state(state);
    EXPECT_TRUE(verdict.ok()) << lines_of(verdict.problems)
                              << lines_of(run.model().describe(state));
}

// An installation record cut short by damage, not by a crash: the start, an uninstall, a
// reinstall and an uninstall after it never cost an original.
TEST(DamagedRecordTest, ACutRecordNeverCostsAnOriginal) {
    if (!build::kDevelopment)
        GTEST_SKIP() << "the scenario runs in development builds";
    for (int percent : {5, 25, 50, 75, 98}) {
        ShmFolder folder;
        Scenario scenario(folder.path(), {24, 8, 3});
        ASSERT_TRUE(scenario.lay_out().ok());
        auto installed = scenario.install();
        ASSERT_TRUE(installed.ok()) << installed.error();
        const fs::path record = folder.path() / "data/Kestova/installs/install-42.journal";
        // Multiplied before it is divided: 1000 bytes at 5 percent leave 50, while 5 / 100 in
        // integers would be 0.
        fs::resize_file(record, fs::file_size(record) * percent / 100);

        (void)scenario.restart();
        (void)scenario.uninstall();  // not installed any more, or an uninstall
        installed = scenario.install();
        ASSERT_TRUE(installed.ok()) << percent << "%: " << installed.error();
        // Checked without stopping the test, so that the originals are still looked at when this
        // uninstall fails.
        auto removed = scenario.uninstall();
        EXPECT_TRUE(removed.ok()) << percent << "%: " << removed.error();
        EXPECT_EQ(scenario.lost_originals(), std::vector<std::string>{}) << percent << "%";
    }
}

// The rules of the model itself, on a folder "d" holding "old" ("OLD").
class CrashModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_.path() / "d");
        ASSERT_TRUE(files_.write_file_synced(folder_.path() / "d" / "old", "OLD"));
        // Set outright, so that the permission test can count on 0644 whatever mode the file was
        // created with.
        fs::permissions(folder_.path() / "d" / "old", fs::perms(0644));
    }
    fs::path at(const std::string& relative) const { return folder_.path() / relative; }
    // The handle ties a create, its writes and its flush together; -1 is for operations without an
    // open file. The empty third field is the target, which a rename fills.
    LoggedOperation op(OperationKind kind, const std::string& path, int handle = -1,
                       std::string data = {}, std::uint64_t offset = 0) const {
        return {kind, at(path), {}, handle, offset, std::move(data), 0644};
    }
    // Takes the folder as it is on disk now for the state before the log, and does not carry the
    // log out there. What the log builds on must exist before the call, like `e` in the rename
    // test.
    RunModel model(std::vector<LoggedOperation> log) const {
        auto tree = FileTree::load(files_, folder_.path());
        EXPECT_TRUE(tree.ok());
        auto built = RunModel::build(std::move(tree).value(), std::move(log));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        return std::move(built).value();
    }
    // What the state leaves at a path: its bytes, or "<none>".
    static std::string left(const RunModel& m, const CrashState& state, const std::string& path) {
        auto listing = m.tree_of(state).listing();
        auto found = listing.find(path);
        return found == listing.end() ? "<none>" : found->second.bytes;
    }
    // The worst case: the cut comes after the whole log, and each step that no flush covers is
    // dropped.
    CrashState lose_all(const RunModel& m) const {
        return m.chosen_state(m.operation_count(), "all lost", [](const Step&) { return false; });
    }

    testing::TempFolder folder_;
    Env files_;
};

TEST_F(CrashModelTest, AFlushCoversOnlyWhatItPromises) {
    const std::string data = "new bytes";
    struct Case {
        const char* name;
        std::vector<LoggedOperation> flushes;
        const char* name_left;  // what losing everything uncovered leaves at d/new
    } cases[] = {
        {"nothing flushed", {}, "<none>"},
        {"the file's data flushed: its name is not",
         {op(OperationKind::FlushFile, "d/new", 5)},
         "<none>"},
        {"the folder flushed: the name, not the data", {op(OperationKind::FlushPath, "d")}, ""},
        {"both flushed",
         {op(OperationKind::FlushFile, "d/new", 5), op(OperationKind::FlushPath, "d")},
         "new bytes"},
        {"the file system flushed", {op(OperationKind::SyncFs, "d")}, "new bytes"},
    };
    for (const auto& c : cases) {
        // Each case starts with the same create and write, and its own flushes follow. With just
        // the folder flushed, the name stays and the nine bytes are lost, which leaves an empty
        // file.
        std::vector<LoggedOperation> log = {op(OperationKind::Create, "d/new", 5),
                                            op(OperationKind::Write, "d/new", 5, data)};
        log.insert(log.end(), c.flushes.begin(), c.flushes.end());
        RunModel m = model(log);
        EXPECT_EQ(left(m, lose_all(m), "d/new"), c.name_left) << c.name;
    }
}

TEST_F(CrashModelTest, AFoldersNamesSurviveOnlyAsAPrefix) {
    RunModel m = model({op(OperationKind::Create, "d/a", 5), op(OperationKind::Create, "d/b", 6),
                        op(OperationKind::Remove, "d/old")});
    // Asks for b without a. As a was created first in the same folder, b cannot outlive it, and
    // both are dropped.
    CrashState only_b = m.chosen_state(
        3, "b only", [&](const Step& step) { return m.log()[step.op].path.filename() == "b"; });
    EXPECT_EQ(left(m, only_b, "d/b"), "<none>");
    // The two creates are a prefix, so they hold. Nothing was written to b, so it is empty, and
    // the removal, third in the folder, is lost.
    CrashState first_two = m.chosen_state(3, "a and b", [&](const Step& step) {
        return m.log()[step.op].kind == OperationKind::Create;
    });
    EXPECT_EQ(left(m, first_two, "d/b"), "");
    EXPECT_EQ(left(m, first_two, "d/old"), "OLD");
}

TEST_F(CrashModelTest, ARenameBetweenFoldersSurvivesInBothOrNeither) {
    fs::create_directories(at("e"));
    // The source folder is flushed, the target folder is not: the rename may still be lost whole.
    RunModel moved = model({{OperationKind::Rename, at("d/old"), at("e/old"), -1, 0, {}, 0},
                            op(OperationKind::FlushPath, "d")});
    // If the flush of `d` kept the source's half alone, the file would be in neither folder.
    CrashState lost = lose_all(moved);
    EXPECT_EQ(left(moved, lost, "d/old"), "OLD");
    EXPECT_EQ(left(moved, lost, "e/old"), "<none>");
}

TEST_F(CrashModelTest, TheLastWriteKeptIsCutAtBlockBoundariesOfTheFile) {
    // The write starts after the three bytes of "OLD" and ends at 9003. Cuts follow the file's
    // blocks, not the start of the write: 4096 and not 4099.
    RunModel m = model({op(OperationKind::Open, "d/old", 5),
                        op(OperationKind::Write, "d/old", 5, std::string(9000, 'x'), 3)});
    std::set<std::size_t> sizes;
    // One seed need not bring up each outcome, so the sizes from 39 seeds are gathered before they
    // are compared.
    for (std::uint64_t seed = 1; seed < 40; ++seed) {
        for (const CrashState& state : m.states_at(2, {4, seed}))
            sizes.insert(left(m, state, "d/old").size());
    }
    // Lost (3 bytes), kept whole (9003), or cut at 4096 or 8192 of the file.
    EXPECT_EQ(sizes, (std::set<std::size_t>{3, 4096, 8192, 9003}));
}

TEST_F(CrashModelTest, APermissionChangeNeedsTheFileSystemFlushed) {
    LoggedOperation chmod = op(OperationKind::SetMode, "d/old");
    chmod.mode = 0400;
    RunModel m =
        model({chmod, op(OperationKind::FlushPath, "d/old"), op(OperationKind::FlushPath, "d")});
    // Flushing the file and then its folder still loses the new mode. It is read from the listing,
    // as `left` gives the bytes alone.
    EXPECT_EQ(m.tree_of(lose_all(m)).listing().at("d/old").mode, 0644u);
    RunModel synced = model({chmod, op(OperationKind::SyncFs, "d")});
    EXPECT_EQ(synced.tree_of(lose_all(synced)).listing().at("d/old").mode, 0400u);
}

}  // namespace
}  // namespace kestova::power_cut
