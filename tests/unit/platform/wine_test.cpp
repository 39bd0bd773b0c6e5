/*
 * Checks how Wine, its server and its path converter are located, and how Windows programs and
 * paths are recognised and translated. Small shell scripts in temporary folders play the Wine
 * programs, and ScopedEnv points PATH, WINE and WINESERVER at them, so no installed Wine is
 * needed. Inner blocks limit one setting to a few checks before the next takes its place.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/wine.h"
#include "support/temp_folder.h"

namespace kestova::platform {
namespace {

namespace fs = std::filesystem;

// Replaces an existing file's content, which the tests use to reuse one name; binary mode keeps
// the bytes as given.
void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    // A file made by ofstream has no execute bit, which the scripts need to count as programs.
    if (executable)
        fs::permissions(path, fs::perms::owner_all);
}

TEST(FindWine, WineVariableFirstThenPathAlwaysAbsolute) {
    testing::TempFolder folder;
    write_file(folder.path() / "wine", "#!/bin/sh\n", true);
    write_file(folder.path() / "wine-custom", "#!/bin/sh\n", true);
    testing::ScopedEnv path("PATH", folder.path().string());
    {
        testing::ScopedEnv wine("WINE", std::nullopt);
        EXPECT_EQ(find_wine(), folder.path() / "wine");
    }
    {
        // A bare name in WINE is looked up on PATH and comes back as a full path.
        testing::ScopedEnv wine("WINE", "wine-custom");
        EXPECT_EQ(find_wine(), folder.path() / "wine-custom");
    }
    {
        // PATH still holds a "wine" here: a WINE setting that leads nowhere gives no result and
        // does not fall back to it.
        testing::ScopedEnv wine("WINE", (folder.path() / "missing").string());
        EXPECT_EQ(find_wine(), std::nullopt);
    }
    testing::ScopedEnv empty_path("PATH", "/nonexistent");
    testing::ScopedEnv wine("WINE", std::nullopt);
    EXPECT_EQ(find_wine(), std::nullopt);
}

// Only a server that surely speaks the wine program's protocol: never one found on PATH.
TEST(FindWineserver, WineserverVariableElseBesideWine) {
    testing::TempFolder folder;
    fs::create_directories(folder.path() / "wine" / "bin");
    fs::create_directories(folder.path() / "path");
    const fs::path wine = folder.path() / "wine" / "bin" / "wine";
    write_file(wine, "#!/bin/sh\n", true);
    write_file(folder.path() / "path" / "wineserver", "#!/bin/sh\n", true);
    write_file(folder.path() / "path" / "wineserver-custom", "#!/bin/sh\n", true);
    testing::ScopedEnv path("PATH", (folder.path() / "path").string());
    {
        testing::ScopedEnv server("WINESERVER", std::nullopt);
        // The server lying on PATH must be passed over, as it may belong to another Wine.
        EXPECT_EQ(find_wineserver(wine), std::nullopt) << "none beside wine";
        // A bare "wine" has no folder to look beside.
        EXPECT_EQ(find_wineserver("wine"), std::nullopt);
        write_file(wine.parent_path() / "wineserver", "#!/bin/sh\n", true);
        EXPECT_EQ(find_wineserver(wine), wine.parent_path() / "wineserver");
    }
    // A name set explicitly in WINESERVER is looked up on PATH, and wins over the server now lying
    // beside wine.
    testing::ScopedEnv server("WINESERVER", "wineserver-custom");
    EXPECT_EQ(find_wineserver(wine), folder.path() / "path" / "wineserver-custom");
}

TEST(IsWindowsProgram, OnlyTheMzMagic) {
    testing::TempFolder folder;
    // Two bytes are enough to decide, in upper case only; a shorter file is simply no Windows
    // program.
    struct Case {
        const char* bytes;
        bool windows;
    } cases[] = {{"MZ\x90", true},       {"MZ", true},  {"M", false},
                 {"#!/bin/sh\n", false}, {"mz", false}, {"", false}};
    for (const Case& c : cases) {
        write_file(folder.path() / "f", c.bytes);
        EXPECT_EQ(is_windows_program(folder.path() / "f"), c.windows) << c.bytes;
    }
    EXPECT_FALSE(is_windows_program(folder.path() / "missing"));
}

TEST(WindowsPath, WinepathBesideWineElseZDrive) {
    testing::TempFolder folder;
    // Two layers of escapes: C++ leaves C:\\x\r\n in the script, and printf turns that into C:\x
    // with a carriage return and newline. Both line-end characters must be stripped from the
    // answer.
    write_file(folder.path() / "winepath", "#!/bin/sh\nprintf 'C:\\\\x\\r\\n'\n", true);
    EXPECT_EQ(windows_path("/g/a b", folder.path() / "wine"), "C:\\x");
    // When winepath fails, the path is built by hand: Z: goes in front and slashes turn into
    // backslashes, so /g/a b gives Z:\g\a b with its space intact.
    write_file(folder.path() / "winepath", "#!/bin/sh\nexit 3\n", true);
    EXPECT_EQ(windows_path("/g/a b", folder.path() / "wine"), "Z:\\g\\a b");
}

}  // namespace
}  // namespace kestova::platform
