/*
 * Runs the owner-only helpers on real entries in a temporary folder and reads the resulting mode
 * bits back with mode_of. Folder creation must give new folders 0700 and leave existing ones and
 * the process umask alone, while set_owner_only tightens entries that are already there. Both
 * return a result that tests false on failure and then carries an errno value.
 */
#include "platform/owner_only.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/file_tree.h"
#include "support/temp_folder.h"

namespace kestova::platform {
namespace {

namespace fs = std::filesystem;
using kestova::testing::mode_of;

TEST(OwnerOnlyFolders, EveryNewFolderIs0700AndTheUmaskStays) {
    Env files;
    kestova::testing::TempFolder temp;
    // umask can only be read by setting it, so the old mask is kept here and put back by the call
    // that reads mask_after. Both calls come before the first assertion, so a failing test still
    // restores it.
    mode_t old_mask = ::umask(022);
    fs::create_directory(temp.path() / "old");
    fs::permissions(temp.path() / "old", fs::perms(0755));
    // The trailing slash gives the path an empty last component, which must not count as one more
    // folder.
    auto made = create_owner_only_folders(files, temp.path() / "old" / "a" / "b" / "c/");
    mode_t mask_after = ::umask(old_mask);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(mask_after, 022u);
    EXPECT_EQ(mode_of(temp.path() / "old"), 0755u);
    for (const char* sub : {"old/a", "old/a/b", "old/a/b/c"})
        EXPECT_EQ(mode_of(temp.path() / sub), 0700u) << sub;
    // Asking again for a folder that exists is a success.
    EXPECT_TRUE(create_owner_only_folders(files, temp.path() / "old" / "a"));
}

TEST(OwnerOnlyFolders, AFileInTheWayFails) {
    Env files;
    kestova::testing::TempFolder temp;
    std::ofstream(temp.path() / "file") << "x";
    auto made = create_owner_only_folders(files, temp.path() / "file" / "sub");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ENOTDIR);
    EXPECT_FALSE(create_owner_only_folders(files, ""));
}

TEST(SetOwnerOnly, FoldersGet0700FilesGet0600AndFailuresNameChmod) {
    kestova::testing::TempFolder temp;
    fs::create_directory(temp.path() / "d");
    std::ofstream(temp.path() / "f") << "x";
    // Modes are set explicitly because the umask would have trimmed those given at creation.
    fs::permissions(temp.path() / "d", fs::perms(0777));
    fs::permissions(temp.path() / "f", fs::perms(0666));
    ASSERT_TRUE(set_owner_only(temp.path() / "d", ObjectKind::Folder));
    ASSERT_TRUE(set_owner_only(temp.path() / "f", ObjectKind::File));
    EXPECT_EQ(mode_of(temp.path() / "d"), 0700u);
    EXPECT_EQ(mode_of(temp.path() / "f"), 0600u);
    auto missing = set_owner_only(temp.path() / "none", ObjectKind::File);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().context, "chmod");
    EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace kestova::platform
