/*
 * Tests how the game's executable is found in a folder, by search when no name is configured and
 * by a checked lookup when one is. Both ways go through find_game_executable, whose result is
 * either a path or an error that game_exe_error_text turns into the text compared here. The last
 * test checks the helper rule that the search relies on.
 */
#include "install/game_exe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

// Creates the parents too, so a name like Folder.exe/x also makes a folder that looks like a
// program. The stream closes at the end of its statement, so the file is complete before the
// search runs.
void put(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "MZ";
}

constexpr const char* kSeveral =
    "چند فایل اجرایی در این پوشه وجود دارد. مدیر باید نام فایل اجرایی را در پنل تعیین کند.";

TEST(GameExecutable, SearchPrefersTheOneProgramThatIsNotAHelper) {
    struct Case {
        std::vector<std::string> files;
        std::string expected;  // a file name, or the failure text
    };
    // Helpers are passed over only while another program is there: setup.exe alone is chosen, but
    // two helpers leave no single answer. The GAME.EXE row shows that a bare ".exe", a folder
    // named like a program and files in subfolders do not count.
    const Case cases[] = {
        {{"Game.exe", "unins000.exe"}, "Game.exe"},
        {{"Game.exe", "Launcher.exe"}, kSeveral},
        {{"setup.exe"}, "setup.exe"},
        {{"setup.exe", "unins000.exe"}, kSeveral},
        {{"GAME.EXE", ".exe", "Tools.exe/inner.txt", "sub/Other.exe"}, "GAME.EXE"},
        {{"readme.txt"}, "هیچ فایل اجرایی در پوشه بازی پیدا نشد."},
    };
    Env files;
    for (const auto& c : cases) {
        testing::TempFolder game;
        for (const auto& name : c.files)
            put(game.path() / name);
        auto found = find_game_executable(files, game.path(), std::nullopt);
        std::string got = found ? found->filename().string() : game_exe_error_text(found.error());
        EXPECT_EQ(got, c.expected) << c.files.front();
    }
    EXPECT_EQ(game_exe_error_text(find_game_executable(files, "/nonexistent/folder", "  ").error()),
              "پوشه بازی قابل خواندن نیست.");
}

TEST(GameExecutable, ConfiguredNamesAreCheckedAndMatchedByTheCaseRule) {
    testing::TempFolder game;
    Env files;
    put(game.path() / "Bin" / "Game.exe");
    put(game.path() / "Folder.exe" / "x");
    put(game.path() / "Top.exe");
    struct Case {
        std::string configured;
        std::string expected;  // path below the game folder, or the failure text
    };
    const std::string refused =
        "نام فایل اجرایی ثبت‌شده برای این بازی معتبر نیست.";
    // Outer blanks are trimmed, a backslash separates like a slash, and the answer has the
    // spelling found on disk: "bin\GAME.exe" gives Bin/Game.exe. A leading "./" is refused, while
    // a dot between two parts is dropped.
    const Case cases[] = {
        {"  Bin/Game.exe ", "Bin/Game.exe"},
        {"bin\\GAME.exe", "Bin/Game.exe"},
        {"TOP.EXE", "Top.exe"},
        {"../Top.exe", refused},
        {"/Top.exe", refused},
        {"\\Top.exe", refused},
        {"C:Top.exe", refused},
        {"Top.exe:stream", refused},
        {"./Top.exe", refused},
        {"Bin/./Game.exe", "Bin/Game.exe"},
        {"Folder.exe",
         "فایل اجرایی «Folder.exe» در پوشه انتخاب‌شده یافت نشد."},
        {"Missing.exe",
         "فایل اجرایی «Missing.exe» در پوشه انتخاب‌شده یافت نشد."},
    };
    for (const auto& c : cases) {
        auto found = find_game_executable(files, game.path(), c.configured);
        std::string got =
            found ? fs::relative(*found, game.path()).string() : game_exe_error_text(found.error());
        EXPECT_EQ(got, c.expected) << c.configured;
    }
}

TEST(GameExecutable, HelperWordsAreSubstringsOfTheStem) {
    // The word may stand anywhere in the file name and in other letter case, as in GameSetup.
    // Folder names are left out, so setup.dir does not make Game.exe a helper.
    EXPECT_TRUE(is_helper_executable("GameSetup.exe"));
    EXPECT_TRUE(is_helper_executable("/x/UnityCrashHandler64.exe"));
    EXPECT_FALSE(is_helper_executable("Game.exe"));
    EXPECT_FALSE(is_helper_executable("/x/setup.dir/Game.exe"));
}

}  // namespace
}  // namespace kestova
