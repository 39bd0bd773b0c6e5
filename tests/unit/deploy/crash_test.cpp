/*
 * Stops a deployment or a rollback at each of its counted file operations and checks that what
 * follows brings the game folder back exactly. A whole run first gives the number of operations;
 * stop_at_every_step then takes a preparation, an action to interrupt and a check, and passes the
 * step number to the last two. The faults and the count belong to env_, the same Env the journals
 * point to. Persistent and session journals are both covered, except in the child-process test,
 * which uses a session journal.
 */
#include <gtest/gtest.h>

#include "base/stage_trace.h"
#include "build_config.h"
#include "deploy/journal_log.h"
#include "deploy/pipeline.h"
#include "deploy/recovery.h"
#include "deploy/rollback.h"
#include "deploy_fixture.h"
#include "support/stop_at_every_step.h"

namespace kestova::testing {
namespace {

// A small package over a game folder: replaced files (one read-only), new files, new nested
// folders and a folder found by the case rule. Each run starts from the same state.
class CrashTest : public DeployFixture {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so the
        // fixture is left without its folders.
        if (!build::kDevelopment)
            GTEST_SKIP() << "the fault seam exists in development builds";
        DeployFixture::SetUp();
    }
    void prepare() {
        // Comes first, so that a fault still set from the previous step cannot strike while the
        // state is rebuilt.
        env_.clear_fault();
        std::error_code ec;
        // Both trees go, so nothing an interrupted run left behind reaches the next one.
        fs::remove_all(kestova(), ec);
        fs::remove_all(game_, ec);
        write_text(game_ / "a.txt", "original a");
        write_text(game_ / "Data" / "b.bin", std::string(3000, 'b'));
        fs::permissions(game_ / "Data" / "b.bin", fs::perms::owner_read | fs::perms::group_read);
        write_text(game_ / "Data" / "keep.txt", "untouched");
        write_text(game_ / "empty.dat", "");
        // Three entries replace files and two are new. "data\b.bin" has to find the existing
        // Data/b.bin in spite of its slash and case. The new files need three new folders:
        // Data/Sub, d and d/e.
        files_ = {stored_file("a.txt", "new a", true), stored_file("data\\b.bin", "new b", true),
                  stored_file("Data/Sub/c.txt", "new c"), stored_file("d/e/f.txt", "new f"),
                  stored_file("empty.dat", "now full", true)};
        original_ = snapshot(game_);
    }

    void expect_original(const std::string& when) { EXPECT_EQ(snapshot(game_), original_) << when; }

    std::uint64_t count_deploy_operations(bool persistent) {
        prepare();
        Journal journal = journal_for(persistent);
        // Reset after the preparation, so that only the deployment's own operations are counted.
        env_.reset_operation_count();
        auto outcome = deploy_package(journal, files_, std::nullopt, nullptr, StageTrace{});
        EXPECT_TRUE(outcome.ok()) << outcome.error().text();
        return env_.operation_count();
    }

    std::vector<ManifestFile> files_;
    Snapshot original_;
};

TEST_F(CrashTest, DeploymentStoppedAtEveryStepIsRecovered) {
    for (bool persistent : {false, true}) {
        const std::uint64_t steps = count_deploy_operations(persistent);
        // Guards against a count near zero, with which the loop would pass while testing almost
        // nothing.
        ASSERT_GT(steps, 10u);
        // Every step and then the run left whole.
        stop_at_every_step(
            env_, steps + 1, fileops::FaultAction::Fail, [&] { prepare(); },
            [&](std::uint64_t k) {
                Journal journal = journal_for(persistent);
                auto outcome = deploy_package(journal, files_, std::nullopt, nullptr, StageTrace{});
                // With n operations k runs from 0 to n: each k below n fails its operation, and k
                // equal to n meets no fault and must succeed.
                EXPECT_EQ(outcome.ok(), k == steps) << "step " << k;
                // Lets go of the journal's log before recovery opens the same file, as the end of
                // a process would.
                journal.log.reset();
            },
            [&](std::uint64_t k) {
                // This holds for the whole run as well: a finished deployment is also undone.
                recover(persistent);
                expect_original("persistent " + std::to_string(persistent) + " step " +
                                std::to_string(k));
            });
    }
}

// The faithful form: a child process ends at step k without running anything further.
TEST_F(CrashTest, ProcessEndingAtEveryStepIsRecoveredByTheNextStart) {
    const std::uint64_t steps = count_deploy_operations(false);
    // Here the range is steps, without the extra whole run, because each child is meant to end at
    // its step.
    stop_at_every_step(
        env_, steps, fileops::FaultAction::Exit, [&] { prepare(); },
        [&](std::uint64_t) {
            Journal journal = journal_for(false);
            (void)deploy_package(journal, files_, std::nullopt, nullptr, StageTrace{});
        },
        [&](std::uint64_t k) {
            recover(false);
            expect_original("step " + std::to_string(k));
        });
}

TEST_F(CrashTest, RollbackStoppedAtEveryStepIsFinishedByTheNextRollback) {
    for (bool persistent : {false, true}) {
        prepare();
        Journal journal = journal_for(persistent);
        ASSERT_TRUE(deploy_package(journal, files_, std::nullopt, nullptr, StageTrace{}).ok());
        env_.reset_operation_count();
        RestoreReport full = roll_back_journal(journal);
        const std::uint64_t steps = env_.operation_count();
        ASSERT_GT(steps, 8u);
        // Restored are a.txt, Data/b.bin and empty.dat. Removed are two files, c.txt and f.txt,
        // and the three folders made for them: 2 + 3 = 5.
        EXPECT_EQ(full.restored, 3u);
        EXPECT_EQ(full.removed, 5u);
        expect_original("uninterrupted rollback");
        // Lives outside the callbacks because the preparation fills it, the action rolls it back
        // and the check reads its session id.
        Journal deployed;
        stop_at_every_step(
            env_, steps, fileops::FaultAction::Fail,
            [&] {
                prepare();
                deployed = journal_for(persistent);
                ASSERT_TRUE(
                    deploy_package(deployed, files_, std::nullopt, nullptr, StageTrace{}).ok());
            },
            [&](std::uint64_t) { (void)roll_back_journal(deployed); },
            [&](std::uint64_t k) {
                // The next rollback reads the journal as the disk has it.
                auto path = *journal_path(env_, persistent, deployed.header.session_id);
                // No journal on disk means the stopped rollback had got as far as closing its
                // record; then only the folder is left to compare.
                if (fs::exists(path)) {
                    auto again = load_journal(env_, path);
                    ASSERT_TRUE(again.ok());
                    RestoreReport report = roll_back_journal(*again);
                    EXPECT_TRUE(report.unrestored.empty()) << "step " << k;
                    EXPECT_FALSE(fs::exists(path));
                }
                expect_original("persistent " + std::to_string(persistent) + " rollback step " +
                                std::to_string(k));
            });
    }
}

}  // namespace
}  // namespace kestova::testing
