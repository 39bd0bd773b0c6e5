/*
 * Tests pruning a package folder down to a list of blobs to keep. Files ending in .part and blobs
 * missing from the list are deleted and counted, and anything else is left alone.
 */
#include "vault/prune.h"

#include <gtest/gtest.h>

#include "vault_fixture.h"

namespace kestova {
namespace {

using testing::put_blob;
using testing::TempDataRoot;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(PruneVault, DeletesPartFilesAndUnlistedBlobsOnly) {
    TempDataRoot home;
    std::string a = put_blob(home, "pkg-1", "a");
    std::string b = put_blob(home, "pkg-1", "b");
    fs::path folder = (home.path() / "Kestova") / "vault/pkg-1";
    // The same digest in upper case is not a blob name, so pruning passes over it, whereas the
    // verification walk removes such a file.
    std::string upper_a = a;
    for (auto& c : upper_a)
        c = static_cast<char>(std::toupper(c));
    write_bytes(folder / (a + ".part"), "partial");
    write_bytes(folder / "notes.txt", "x");
    write_bytes(folder / ".part", "x");
    write_bytes(folder / "x.PART", "x");
    write_bytes(folder / upper_a, "a");
    // A directory whose name would be valid for a blob must stay, because pruning deletes files
    // only.
    fs::create_directories(folder / std::string(64, 'c'));

    auto deleted = prune_vault(home.env(), 1, {a});
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ(*deleted, 3u);  // b, a.part, .part
    EXPECT_TRUE(fs::exists(folder / a));
    EXPECT_FALSE(fs::exists(folder / b));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "x.PART"));
    EXPECT_TRUE(fs::exists(folder / upper_a));
    EXPECT_TRUE(fs::is_directory(folder / std::string(64, 'c')));
}

TEST(PruneVault, EmptyKeepListDeletesEveryBlob) {
    TempDataRoot home;
    put_blob(home, "pkg-2", "one");
    put_blob(home, "pkg-2", "two");
    // An empty list means that nothing is kept, not that there is nothing to do.
    EXPECT_EQ(*prune_vault(home.env(), 2, {}), 2u);
}

TEST(PruneVault, MissingPackageFolderIsMadeAndAnswersZero) {
    TempDataRoot home;
    // Looking up the folder creates it, so an unknown package is an empty success and not an
    // error.
    EXPECT_EQ(*prune_vault(home.env(), 77, {}), 0u);
    EXPECT_TRUE(fs::is_directory((home.path() / "Kestova") / "vault/pkg-77"));
}

}  // namespace
}  // namespace kestova
