/*
 * Checks where the launcher's folders lie and how they are made private. The data root comes from
 * the environment and is handed to an Env, from which the data and install folders are derived.
 * Folders are then created and hardened to mode 0700; a chmod that fails is only printed, while a
 * folder that cannot be made is an error. The tests change process-wide state, namely environment
 * variables and the umask, so they rely on scoped helpers or restore it themselves.
 */
#include "base/data_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/env.h"
#include "support/file_tree.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using kestova::testing::mode_of;
using kestova::testing::ScopedEnv;

TEST(DataRoot, FollowsLocalAppDataThenHome) {
    using Env = std::optional<std::string>;
    // The alias Env above hides the class of that name inside this test, so the class is written
    // kestova::Env. An empty variable counts like an absent one: an empty LOCALAPPDATA falls
    // through to HOME, and two empty ones give no root.
    struct Case {
        Env local;
        Env home;
        std::optional<fs::path> root;
    } cases[] = {
        {"/x/local", "/x/home", fs::path("/x/local")},
        {std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
        {"", "/home/u", fs::path("/home/u/.local/share")},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv local("LOCALAPPDATA", c.local);
        ScopedEnv home("HOME", c.home);
        const kestova::Env files(data_root_from_environment());
        EXPECT_EQ(files.data_root(), c.root);
        if (c.root) {
            // The two folders are siblings under the root, so neither contains the other.
            EXPECT_EQ(data_folder(files), *c.root / "Kestova");
            EXPECT_EQ(install_folder(files), *c.root / "KestovaLauncher");
        } else {
            EXPECT_EQ(data_folder(files), std::nullopt);
            EXPECT_EQ(install_folder(files), std::nullopt);
        }
    }
}

// The root is read once, when the Env is built: a later change of the environment moves nothing,
// and an Env built without one has none.
TEST(DataRoot, IsReadWhenTheEnvIsBuilt) {
    kestova::testing::TempFolder temp;
    ScopedEnv local("LOCALAPPDATA", temp.path().string());
    const kestova::Env files(data_root_from_environment());
    ScopedEnv moved("LOCALAPPDATA", "/x/elsewhere");
    EXPECT_EQ(data_folder(files), temp.path() / "Kestova");
    EXPECT_EQ(data_folder(kestova::Env()), std::nullopt);
    kestova::testing::TempDataRoot root;
    EXPECT_EQ(data_folder(root.env()), root.path() / "Kestova");
}

TEST(AclError, DisplayTexts) {
    // The extra parentheses are needed because the preprocessor does not group by braces and would
    // split the macro argument at the commas.
    EXPECT_EQ((AclError{AclError::Kind::UnsupportedPlatform, {}, 0}.text()),
              "unsupported platform");
    EXPECT_EQ((AclError{AclError::Kind::InvalidPath, {}, 0}.text()), "invalid path");
    EXPECT_EQ((AclError{AclError::Kind::SystemCall, "chmod", 13}.text()),
              "system call failed: chmod (code 13)");
}

TEST(HardenPath, EmptyPathIsInvalidAndAMissingOneNamesChmod) {
    EXPECT_EQ(harden_path("", true).error().kind, AclError::Kind::InvalidPath);
    kestova::testing::TempFolder temp;
    auto missing = harden_path(temp.path() / "none", true);
    ASSERT_FALSE(missing);
    // Code 2 is ENOENT: the error carries the errno of the failed call.
    EXPECT_EQ(missing.error().text(), "system call failed: chmod (code 2)");
}

TEST(CreatePrivateFolder, FoldersAre0700FilesInside0600AndTheUmaskStays) {
    kestova::testing::TempDataRoot root;
    // The umask is set to a known value, under which a plain 0777 folder request would give 0755
    // and a 0666 file 0644. The modes checked below therefore can't come from the umask.
    mode_t old_mask = ::umask(022);
    fs::path folder = *data_folder(root.env()) / "journals";
    ::testing::internal::CaptureStderr();
    auto made = create_private_folder(root.env(), folder);
    bool written = root.env().write_file_synced(folder / "a.journal", "x").ok();
    // The leading colons select GoogleTest; a bare testing would find kestova::testing here.
    std::string printed = ::testing::internal::GetCapturedStderr();
    // The umask can only be read by setting it, so one call does both. It comes before the first
    // ASSERT, which would leave the test early and keep 022 for later tests.
    mode_t mask_after = ::umask(old_mask);
    ASSERT_TRUE(made);
    ASSERT_TRUE(written);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(mask_after, 022u);
    // The parent made on the way to journals is private too, not just the last folder.
    EXPECT_EQ(mode_of(*data_folder(root.env())), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "a.journal"), 0600u);
}

TEST(CreatePrivateFolder, AnExistingFolderIsHardenedToo) {
    kestova::testing::TempFolder temp;
    Env files;
    // Starts from a mode that others can read, so the 0700 below must come from hardening and not
    // from creation.
    fs::permissions(temp.path(), fs::perms(0755));
    ASSERT_TRUE(create_private_folder(files, temp.path()));
    EXPECT_EQ(mode_of(temp.path()), 0700u);
}

TEST(CreatePrivateFolder, AFailedChmodPrintsTheAclLineAndGoesOn) {
    // The kernel refuses mode changes on a process folder in /proc, even for root.
    fs::path proc_folder = "/proc/self";
    if (!fs::is_directory(proc_folder))
        GTEST_SKIP() << "no /proc";
    Env files;
    ::testing::internal::CaptureStderr();
    auto made = create_private_folder(files, proc_folder);
    std::string printed = ::testing::internal::GetCapturedStderr();
    // Hardening is best effort: code 1, EPERM, shows up in the printed line, but the call still
    // succeeds.
    EXPECT_TRUE(made);
    EXPECT_EQ(printed,
              "[acl] could not harden /proc/self: system call failed: chmod (code 1) "
              "\u2014 continuing with inherited permissions\n");
}

TEST(CreatePrivateFolder, FailsWhenTheFolderCannotBeMade) {
    kestova::testing::TempFolder temp;
    Env files;
    // A regular file stands where a parent folder is needed, so creation fails with ENOTDIR.
    ASSERT_TRUE(files.write_file_synced(temp.path() / "file", "x"));
    auto made = create_private_folder(files, temp.path() / "file" / "sub");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ENOTDIR);
}

}  // namespace
}  // namespace kestova
