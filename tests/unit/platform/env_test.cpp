/*
 * Checks the fault and recorder hooks of Env, which count file operations and can make one fail.
 * The state belongs to each Env object, so a fault set on one must not reach another. The hooks
 * see write_file_flushed, but not the atomic and synced writes.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "build_config.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without these hooks the expectations cannot hold, so other builds skip the tests.
        if (!build::kDevelopment)
            GTEST_SKIP() << "faults and recorders exist in development builds";
    }
    testing::TempFolder folder_;
};

TEST_F(EnvTest, TwoEnvsKeepTheirOwnFaultsCountsAndRecorders) {
    Env stopped, running;
    std::vector<std::string> seen_by_running;
    running.set_operation_recorder([&](std::string_view kind, const fs::path& path) {
        seen_by_running.push_back(std::string(kind) + " " + path.filename().string());
    });
    // Zero operations may pass, so the very first one, the open, is refused and no file appears.
    stopped.set_fault_after_writes(0, fileops::FaultAction::Fail);

    auto refused = stopped.write_file_flushed(folder_.path() / "a", "x", 0600);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EIO);
    EXPECT_FALSE(fs::exists(folder_.path() / "a"));
    ASSERT_TRUE(running.write_file_flushed(folder_.path() / "b", "x", 0600));

    EXPECT_EQ(stopped.operation_count(), 1u);  // the refused open
    EXPECT_EQ(running.operation_count(), 3u);  // open, write, flush
    EXPECT_EQ(seen_by_running, (std::vector<std::string>{"open b", "write b", "flush b"}));
}

TEST_F(EnvTest, TheDataFolderFilesAreNoOperations) {
    Env files;
    // The armed fault would refuse the first counted operation, so the successful writes prove
    // that they bypass the hooks.
    files.set_fault_after_writes(0, fileops::FaultAction::Fail);
    ASSERT_TRUE(files.write_file_atomic(folder_.path() / "record.dat", "r", SiblingSuffix::Tmp));
    ASSERT_TRUE(files.write_file_synced(folder_.path() / "note", "n"));
    EXPECT_EQ(files.read_file(folder_.path() / "record.dat").value_or(""), "r");
    EXPECT_EQ(files.operation_count(), 0u);
}

}  // namespace
}  // namespace kestova
