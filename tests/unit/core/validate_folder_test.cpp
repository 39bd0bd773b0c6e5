/*
 * Runs validate_folder on real folders under a temporary root and compares its answer with
 * acceptance or the exact Persian refusal. The first test varies the marker over a good folder,
 * the second varies the folder with no marker, so each refusal has a single cause.
 */
#include "core/validate_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

// The marker is quoted trimmed but otherwise as typed: " missing.exe " loses its spaces, while
// "C:\Windows" keeps its backslash and case.
std::string not_found(const std::string& marker) {
    return "این پوشه معتبر به نظر نمی‌رسد: «" + marker +
           "» در آن یافت نشد.";
}

TEST(ValidateFolder, MarkersAreRelativePathsMatchedByTheCaseRule) {
    Env files;
    testing::TempFolder temp;
    fs::path game = temp.path() / "game";
    fs::create_directories(game / "data");
    std::ofstream(game / "data/game.exe") << "x";
    // This file exists, so the markers that climb to it with ".." are refused for leaving the
    // folder, not for naming something absent.
    std::ofstream(temp.path() / "outside.txt") << "x";
    const std::string path = game.string();

    // A blank marker counts as none. Either slash separates, and case is ignored, so
    // "Data\Game.exe" finds data/game.exe; a folder will do as a marker too.
    struct Case {
        std::optional<std::string> marker;
        std::optional<std::string> error;  // none: accepted
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"data/game.exe", std::nullopt},
        {"Data\\Game.exe", std::nullopt},
        {"  DATA/GAME.EXE  ", std::nullopt},
        {"data", std::nullopt},
        {"./data/Game.exe", std::nullopt},  // "." names the folder itself
        {".\\.\\data\\game.exe", std::nullopt},
        {" missing.exe ", not_found("missing.exe")},
        {"../outside.txt", not_found("../outside.txt")},
        {"data/../../outside.txt", not_found("data/../../outside.txt")},
        {"/etc/passwd", not_found("/etc/passwd")},
        {"C:\\Windows", not_found("C:\\Windows")},
    };
    for (const auto& c : cases) {
        auto checked = validate_folder(files, path, c.marker);
        if (c.error) {
            ASSERT_FALSE(checked.ok()) << c.marker.value_or("(none)");
            EXPECT_EQ(refusal_text(checked.error()), *c.error);
        } else {
            EXPECT_TRUE(checked.ok()) << c.marker.value_or("(none)") << ": "
                                      << (checked.ok() ? "" : refusal_text(checked.error()));
        }
    }
}

TEST(ValidateFolder, PathMustBeAnExistingFolderAsGiven) {
    Env files;
    testing::TempFolder temp;
    std::ofstream(temp.path() / "file") << "x";
    // The last path has a space in front. Unlike a marker, a path is not trimmed, so it names
    // nothing that exists.
    for (const std::string& path :
         {(temp.path() / "file").string(), (temp.path() / "absent").string(),
          " " + temp.path().string()}) {
        auto checked = validate_folder(files, path, std::nullopt);
        ASSERT_FALSE(checked.ok()) << path;
        EXPECT_EQ(refusal_text(checked.error()),
                  "پوشه انتخاب‌شده وجود ندارد.");
    }
}

}  // namespace
}  // namespace kestova
