/*
 * Tests how the vault maps package ids and blob names to paths. Asking for a path also creates the
 * folders above it, with owner-only access, but a blob name is checked before anything is created.
 * Without a data root the path functions answer an error, while discarding a blob stays quiet
 * whatever it finds.
 */
#include "vault/layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "vault_fixture.h"

namespace kestova {
namespace {

using testing::TempDataRoot;

TEST(BlobName, AcceptsOnlySixtyFourLowerCaseHexDigits) {
    // A valid name has exactly 64 characters from 0-9 and a-f. The cases miss by one in length, or
    // have one wrong character at the very end, where an incomplete scan would overlook it.
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {std::string(64, 'a'), true},
        {std::string(32, '0') + std::string(32, 'f'), true},
        {std::string(64, 'A'), false},
        {std::string(63, 'a') + "B", false},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(63, 'a') + "g", false},
        {std::string(63, 'a') + ".", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_blob_name(c.name), c.ok) << c.name;
    }
}

TEST(VaultLayout, PackageFoldersUseSignedDecimalIds) {
    TempDataRoot home;
    EXPECT_EQ(package_dir(home.env(), 0)->filename(), "pkg-0");
    // The second dash is the minus sign: the prefix pkg- is followed by the signed number.
    EXPECT_EQ(package_dir(home.env(), -7)->filename(), "pkg--7");
    EXPECT_EQ(package_dir(home.env(), 42)->parent_path(), (home.path() / "Kestova") / "vault");
}

TEST(VaultLayout, FoldersAreOwnerOnly) {
    TempDataRoot home;
    auto folder = package_dir(home.env(), 5);
    ASSERT_TRUE(folder.ok());
    // The vault folder and the package folder are checked separately, since one call creates both
    // and each needs the tight mode.
    for (const auto& path : {(home.path() / "Kestova") / "vault", *folder}) {
        // The keyword struct is required because a function named stat hides the type.
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
}

TEST(VaultLayout, BlobPathCreatesPackageFolderButBadNameCreatesNothing) {
    TempDataRoot home;
    auto bad = blob_path(home.env(), 3, std::string(64, 'A'));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "invalid blob name");
    // Even the top folder is absent, so the name was refused before any folder was made.
    EXPECT_FALSE(std::filesystem::exists((home.path() / "Kestova") / "vault"));

    auto good = blob_path(home.env(), 3, std::string(64, 'b'));
    ASSERT_TRUE(good.ok());
    EXPECT_TRUE(std::filesystem::is_directory(good->parent_path()));
    // The path is only an answer: its folder exists, but writing the file is left to the caller.
    EXPECT_FALSE(std::filesystem::exists(*good));
}

TEST(VaultLayout, WithoutDataRootEverythingIsUnavailable) {
    testing::NoDataRoot none;
    auto vault = vault_dir(none.env());
    ASSERT_FALSE(vault.ok());
    EXPECT_EQ(vault.error().text(), "vault storage unavailable");
    discard_blob(none.env(), 1, std::string(64, 'a'));  // quiet
}

TEST(VaultLayout, DiscardBlobRemovesTheFileAndIsQuietOtherwise) {
    TempDataRoot home;
    std::string name = testing::put_blob(home, "pkg-9", "content");
    discard_blob(home.env(), 9, name);
    EXPECT_FALSE(std::filesystem::exists((home.path() / "Kestova") / "vault/pkg-9" / name));
    // Neither a blob that is already gone nor an invalid name reports anything. There is no result
    // to check, so returning normally is what passes.
    discard_blob(home.env(), 9, name);
    discard_blob(home.env(), 9, "not-a-blob");
}

TEST(VaultError, DisplayTexts) {
    EXPECT_EQ(VaultError::integrity_failed("abc").text(), "integrity check failed for abc");
    // The system's own message for the errno follows the fixed prefix.
    EXPECT_EQ(VaultError::from_io(IoError::from_errno(ENOENT)).text(),
              "io error: No such file or directory");
}

}  // namespace
}  // namespace kestova
