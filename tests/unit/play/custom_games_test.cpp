/*
 * Checks the custom games list as a JSON file on disk, the edits made to it, and the command lines
 * built for launching an entry. read_custom_games reports why a list can't be used, while
 * load_custom_games turns the same failure into an empty list; edits refuse to write over a list
 * they could not read. The fixture gives each test its own data root, and the tests put raw text
 * there to reach states that the writer would never produce.
 */
#include "play/custom_games.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/env.h"
#include "platform/wine.h"
#include "play/custom_games_commands.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

// Fixture with a temporary data root; store() plants the list file itself and touch() any other
// file below the root.
class CustomGamesTest : public ::testing::Test {
protected:
    fs::path file() const { return root_.path() / "KestovaLauncher" / "custom-games.json"; }
    // ASSERT_TRUE returns only from this helper, not from the calling test, which goes on after a
    // failed write.
    void store(const std::string& text) {
        fs::create_directories(file().parent_path());
        ASSERT_TRUE(root_.env().write_file_synced(file(), text));
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value.
    fs::path touch(const std::string& name, const std::string& bytes = "x") {
        const fs::path path = root_.path() / name;
        EXPECT_TRUE(root_.env().write_file_synced(path, bytes));
        return path;
    }

    testing::TempDataRoot root_;
    // Built from root_, so it must be declared after it.
    CustomGameEdits edits_{root_.env()};
};

// A list is taken whole or not at all: skipping just the bad entry would lose it for good at the
// next save.
TEST_F(CustomGamesTest, AnyBadEntryEmptiesTheWholeList) {
    const std::string good = R"({"id": 1, "title": "t", "exe_path": "/g.exe"})";
    // Wrong ids first: a fraction, one more than the largest int64_t, a string, and none. Then
    // come missing or null required fields, optional fields of the wrong type, and an entry that
    // is no object.
    const std::string bad_entries[] = {
        R"({"id": 1.5, "title": "t", "exe_path": "/g.exe"})",
        R"({"id": 9223372036854775808, "title": "t", "exe_path": "/g.exe"})",
        R"({"id": "1", "title": "t", "exe_path": "/g.exe"})",
        R"({"title": "t", "exe_path": "/g.exe"})",
        R"({"id": 2, "exe_path": "/g.exe"})",
        R"({"id": 2, "title": "t"})",
        R"({"id": 2, "title": null, "exe_path": "/g.exe"})",
        R"({"id": 2, "title": "t", "exe_path": "/g.exe", "cover_image": 3})",
        R"({"id": 2, "title": "t", "exe_path": "/g.exe", "added_at": 5})",
        R"([])",
    };
    for (const std::string& bad : bad_entries) {
        // Good entries on both sides show that neither an early nor a late one survives. Their
        // repeated id is not what fails, since lists with duplicate ids are read in the re-adding
        // test.
        store("[" + good + "," + bad + "," + good + "]");
        EXPECT_FALSE(read_custom_games(root_.env())) << bad;
        EXPECT_TRUE(load_custom_games(root_.env()).empty()) << bad;
    }
    // Here the document as a whole is wrong, for example text after the closing bracket, an object
    // in place of the array, or an array left open.
    for (const std::string& text :
         {"[" + good + "] x", std::string("{}"), std::string(), "[" + good}) {
        store(text);
        EXPECT_FALSE(read_custom_games(root_.env())) << text;
    }
}

TEST_F(CustomGamesTest, ReadsKeysInAnyOrderAndWritesThemBackInFieldOrder) {
    // The first entry has an unknown key, no added_at and the smallest int64_t as its id; the
    // second has its keys in another order.
    store(R"([{"exe_path": "/g.exe", "extra": [1], "cover_image": null, "title": "بازی",
               "id": -9223372036854775808},
              {"added_at": "7", "id": 3, "title": "b", "exe_path": "/b.exe", "cover_image": "c"}])");
    const CustomGames games = load_custom_games(root_.env());
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].id, INT64_MIN);
    // A missing added_at is read as empty text and written back as such, while a null cover stays
    // null.
    EXPECT_EQ(games[0].added_at, "");
    EXPECT_FALSE(games[0].cover_image);
    // The exact text matters: two-space indent, fixed key order, Persian letters unescaped, no
    // newline at the end. The unknown "extra" key is gone.
    EXPECT_EQ(custom_games_file_text(games),
              "[\n"
              "  {\n"
              "    \"id\": -9223372036854775808,\n"
              "    \"title\": \"بازی\",\n"
              "    \"cover_image\": null,\n"
              "    \"exe_path\": \"/g.exe\",\n"
              "    \"added_at\": \"\"\n"
              "  },\n"
              "  {\n"
              "    \"id\": 3,\n"
              "    \"title\": \"b\",\n"
              "    \"cover_image\": \"c\",\n"
              "    \"exe_path\": \"/b.exe\",\n"
              "    \"added_at\": \"7\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(custom_games_file_text({}), "[]");
}

TEST_F(CustomGamesTest, ReAddingAnIdReplacesEveryOldEntryAtTheEnd) {
    const fs::path exe = touch("g.exe");
    // Id 5 occurs twice, around id 6. Adding 5 drops both old entries and appends the new one, so
    // the order becomes 6, 5.
    store(
        R"([{"id": 5, "title": "a", "exe_path": "/a.exe"}, {"id": 6, "title": "b", "exe_path": "/b.exe"},
              {"id": 5, "title": "c", "exe_path": "/c.exe"}])");
    auto games = edits_.add(5, "new", std::nullopt, exe.string());
    ASSERT_TRUE(games) << custom_game_error_text(games.error());
    ASSERT_EQ(games->size(), 2u);
    EXPECT_EQ((*games)[0].id, 6);
    EXPECT_EQ((*games)[1].title, "new");
    // Read again from disk, to show that the edit was saved and not only returned.
    EXPECT_EQ(load_custom_games(root_.env()).size(), 2u);
}

TEST_F(CustomGamesTest, RemovingAnUnknownIdRewritesTheListUnchanged) {
    store(R"([{"id": 5, "title": "a", "exe_path": "/a.exe"}])");
    auto games = edits_.remove(99);
    ASSERT_TRUE(games);
    EXPECT_EQ(games->size(), 1u);
    // The stored text was compact and had no added_at, so equality with the formatted text proves
    // that the file was rewritten even though no entry was removed.
    EXPECT_EQ(root_.env().read_file(file()).value(), custom_games_file_text(*games));
    EXPECT_TRUE(edits_.remove(5));
    // Removing the last entry leaves an empty array, not a missing file.
    EXPECT_EQ(root_.env().read_file(file()).value(), "[]");
}

// A list of exactly `size` bytes: one entry whose title pads it out.
std::string list_of_size(std::size_t size) {
    const std::string head = R"([{"id": 1, "exe_path": "/g.exe", "title": ")";
    const std::string tail = R"("}])";
    // `size` must be at least the length of head and tail together, or the unsigned subtraction
    // would wrap to a huge count.
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// Not a regular file, or more than 4 MiB: damaged, said so, and never replaced by an edit.
TEST_F(CustomGamesTest, AFileThatIsNoListFileIsDamagedAndKept) {
    const fs::path exe = touch("g.exe");
    constexpr std::size_t kLimit = std::size_t{4} << 20;
    // Exactly at the limit of 4194304 bytes. This call also creates the parent folder that the
    // FIFO and the folder below are placed in.
    store(list_of_size(kLimit));
    ASSERT_TRUE(read_custom_games(root_.env())) << "4 MiB is still a list";

    // Each step puts one kind of damage at the list's path: a file one byte too long, a FIFO, a
    // folder.
    const std::function<void()> make[] = {
        [&] { store(list_of_size(kLimit + 1)); },
        [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
        [&] { fs::create_directory(file()); },
    };
    for (std::size_t i = 0; i < std::size(make); ++i) {
        std::error_code ignored;
        // Clears what the previous step left, as mkfifo fails on an existing path.
        fs::remove_all(file(), ignored);
        make[i]();
        // Type and size are noted before the edits and compared after them. Neither lookup opens
        // the file, so the FIFO can't block the test.
        const auto type = fs::symlink_status(file()).type();
        const std::uintmax_t size = type == fs::file_type::regular ? fs::file_size(file()) : 0;
        EXPECT_EQ(read_custom_games(root_.env()).error().kind, CustomGameError::Kind::DamagedList)
            << i;
        EXPECT_TRUE(load_custom_games(root_.env()).empty()) << i;
        // The edit itself is valid; it is refused only because the list it would replace can't be
        // read.
        EXPECT_EQ(custom_game_error_text(edits_.add(2, "t", std::nullopt, exe.string()).error()),
                  kDamagedListText);
        EXPECT_EQ(custom_game_error_text(edits_.remove(1).error()), kDamagedListText) << i;
        EXPECT_EQ(fs::symlink_status(file()).type(), type) << i;
        if (type == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(file()), size);
        }
    }
}

TEST_F(CustomGamesTest, WithoutADataRootNothingIsSaved) {
    testing::NoDataRoot none;
    EXPECT_TRUE(load_custom_games(none.env()).empty());
    // Even removing an id from a list that loads as empty fails, because an edit always has to
    // save.
    auto removed = CustomGameEdits(none.env()).remove(1);
    ASSERT_FALSE(removed);
    EXPECT_EQ(custom_game_error_text(removed.error()), "Local AppData not found");
}

TEST_F(CustomGamesTest, ScriptsWithCharactersTheInterpreterExpandsAreRefused) {
    // Stands for the script interpreter; only argument lists are compared and nothing is run, so
    // the path need not exist.
    const CustomLaunchSettings stand_in{"/bin/interp"};
    // None of these files is created: the name alone decides the refusal.
    for (const std::string name : {"a%b.bat", "a!b.cmd", "a^b.bat", "a\"b.bat"}) {
        auto argv = custom_game_argv(root_.path() / name, stand_in);
        ASSERT_FALSE(argv) << name;
        EXPECT_EQ(custom_game_error_text(argv.error()),
                  "اجرای بازی شکست خورد: unsafe character in script path");
    }
    // The upper-case extension still counts as a script, and the space needs no quoting because
    // the path is one argument of its own.
    const fs::path script = touch("run me.BAT");
    EXPECT_EQ(custom_game_argv(script, stand_in).value(),
              (std::vector<std::string>{"/bin/interp", "/d", "/c", script.string()}));
    // Only scripts go to the interpreter: a percent sign elsewhere is a file name like any.
    const fs::path native = touch("100% native.exe", "#!/bin/sh\n");
    // Started directly in spite of its .exe name, since its content lacks the MZ mark.
    EXPECT_EQ(custom_game_argv(native, stand_in).value(),
              (std::vector<std::string>{native.string()}));
    const fs::path windows = touch("w.exe", "MZ\x90");
    {
        // With WINE leading nowhere, a Windows program gives an error and is not started directly.
        testing::ScopedEnv no_wine("WINE", (root_.path() / "none").string());
        testing::ScopedEnv no_path("PATH", root_.path().string());
        EXPECT_EQ(custom_game_error_text(custom_game_argv(windows, stand_in).error()),
                  platform::kWineMissingText);
    }
    // Created only after the check for a missing Wine, because PATH pointed at this same folder
    // there.
    const fs::path wine = touch("wine");
    fs::permissions(wine, fs::perms::owner_all);
    testing::ScopedEnv fake_wine("WINE", wine.string());
    EXPECT_EQ(custom_game_argv(windows, stand_in).value(),
              (std::vector<std::string>{wine.string(), windows.string()}));
    // Without the stand-in a script goes to Wine's own interpreter by its Windows path.
    EXPECT_EQ(custom_game_argv(script, {}).value(),
              (std::vector<std::string>{wine.string(), "cmd", "/d", "/c",
                                        platform::z_drive_path(script)}));
}

}  // namespace
}  // namespace kestova
