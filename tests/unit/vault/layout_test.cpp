#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"
#include "vault/layout.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

TEST(VaultLayout, BlobNamesAreExactlyLowerCaseDigests) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{std::string(64, 'a'), true},
                 {std::string(64, 'A'), false},
                 {std::string(32, 'a') + std::string(32, 'F'), false},
                 {std::string(63, '0'), false},
                 {std::string(65, '0'), false},
                 {std::string(63, '0') + "g", false},
                 {std::string(63, '0') + ".", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_blob_name(c.name), c.ok) << c.name;
}

TEST(VaultLayout, PathsAndFolders) {
    testing::TempDataRoot root;
    auto bad = blob_path(1, std::string(64, 'A'));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "invalid blob name");
    EXPECT_FALSE(fs::exists(root.path() / "Kestova"));

    auto path = blob_path(-7, std::string(64, 'b'));
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, root.path() / "Kestova" / "vault" / "pkg--7" / std::string(64, 'b'));
    EXPECT_TRUE(fs::is_directory(path->parent_path()));
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_EQ(package_dir(0)->filename(), "pkg-0");
    EXPECT_EQ(fs::status(root.path() / "Kestova" / "vault").permissions(), fs::perms::owner_all);

    discard_blob(-7, std::string(64, 'b'));  // missing: quiet
    discard_blob(-7, "bad");
    std::ofstream(*path) << "x";
    discard_blob(-7, std::string(64, 'b'));
    EXPECT_FALSE(fs::exists(*path));
}

TEST(VaultLayout, NoDataRootIsUnavailable) {
    testing::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    testing::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(vault_dir().error().text(), "vault storage unavailable");
    discard_blob(1, std::string(64, 'a'));
}

}  // namespace
}  // namespace kestova
