/*
 * Checks lies_in_folder against real folders and a symbolic link in a temporary root, covering
 * paths that reach the install folder by a detour and siblings whose names merely resemble it.
 */
#include "maint/install_location.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

TEST(InstallLocationTest, ALauncherBelowTheInstallFolderCountsAsInstalled) {
    testing::TempFolder root;
    const fs::path folder = root.path() / "KestovaLauncher";
    fs::create_directories(folder / "sub");
    // One sibling shares the folder's name as a prefix and the next differs in case alone, so
    // comparing raw text prefixes or ignoring case would go wrong.
    fs::create_directories(root.path() / "KestovaLauncher2");
    fs::create_directories(root.path() / "kestovalauncher");
    fs::create_symlink(folder, root.path() / "link");
    struct Case {
        fs::path file;
        bool inside;
    };
    const Case cases[] = {
        {folder / "KestovaLauncher", true},
        {folder / "sub" / "other", true},
        {root.path() / "link" / "KestovaLauncher", true},
        {folder / ".." / "KestovaLauncher" / "x", true},
        {root.path() / "KestovaLauncher2" / "KestovaLauncher", false},
        {root.path() / "kestovalauncher" / "KestovaLauncher", false},
        {root.path() / "other" / "KestovaLauncher", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lies_in_folder(c.file, folder), c.inside) << c.file;
    // Here the link is on the folder side, with a trailing slash.
    EXPECT_TRUE(lies_in_folder(folder / "x", root.path() / "link/"));
}

}  // namespace
}  // namespace kestova
