/*
 * Drives the custom-game commands of a live launcher process and checks the replies together with
 * what is left on disk. Each test prepares files in a temporary data root, starts a session on it,
 * sends commands and ends the session before its last look at the list file. The tests cover
 * adding, listing and re-adding, lists that cannot be used and must stay untouched, and launching
 * programs, scripts and shortcuts. Where timing matters, FIFOs and marker files replace fixed
 * waits.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/env.h"
#include "support/eventually.h"
#include "support/live_driver.h"
#include "support/temp_folder.h"
#include "util/sha256.h"
#include "util/unique_fd.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::LiveDriver;

constexpr const char* kNotFound = "فایل انتخاب‌شده پیدا نشد.";
constexpr const char* kNotExecutable =
    "فایل انتخاب‌شده اجرایی نیست. یک فایل .exe انتخاب "
    "کنید.";
// A prefix: the reason for the failure follows it, so tests compare only the start of the reply.
constexpr const char* kSaveFailed = "ذخیره فهرست بازی‌ها شکست خورد: ";
constexpr const char* kDamaged =
    "فهرست بازی‌های دستی آسیب دیده است و بازنویسی "
    "نمی‌شود.";
// Limit for each call in the FIFO test, where a launcher that opened the list for reading would
// give no answer at all.
constexpr std::chrono::seconds kPrompt{8};

// Continues after the inserted text, so a replacement that contains `from` is not expanded again.
// `from` must not be empty: it would match everywhere and the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// The list lives in the temporary root, so each test starts without one unless it writes its own.
class CustomGamesDriverTest : public ::testing::Test {
protected:
    fs::path root() const { return root_.path(); }
    fs::path list_file() const { return root() / "KestovaLauncher" / "custom-games.json"; }
    // Without `executable` no execute permission is added here; that is enough for
    // custom_game_add, which goes by the name, but not for starting the file.
    fs::path file(const std::string& name, const std::string& bytes = "x",
                  bool executable = false) {
        const fs::path path = root() / name;
        EXPECT_TRUE(files_.write_file_synced(path, bytes));
        if (executable)
            fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Flags are appended after the base URL, so a test can add a gate or a script interpreter to
    // the common command line.
    std::vector<std::string> driver(std::vector<std::string> flags = {}) const {
        std::vector<std::string> argv = {KESTOVA_HEADLESS_BINARY, "--base-url",
                                         testing::kClosedBaseUrl};
        argv.insert(argv.end(), flags.begin(), flags.end());
        return argv;
    }
    // Request fields are in camel case (exePath, coverImage), while the stored entries use
    // exe_path and cover_image. The default cover is sent as JSON null.
    static Json add(const fs::path& exe, std::int64_t id, Json title = "t", Json cover = nullptr) {
        return {{"id", id}, {"title", title}, {"coverImage", cover}, {"exePath", exe.string()}};
    }

    // A fixture member, so the folder outlasts the LiveDriver that each test body creates on it.
    testing::TempFolder root_;
    Env files_;
};

TEST_F(CustomGamesDriverTest, AddChecksTheFileAndStoresTheListInFieldOrder) {
    // A folder with the right extension: it must be refused as not found, just like a missing
    // path.
    fs::create_directories(root() / "x.exe");
    // The three accepted files have extensions in mixed case, which must not matter to the check.
    const fs::path g = file("G.EXE");
    const fs::path a = file("a.Bat");
    const fs::path b = file("b.URL");
    LiveDriver session(root(), driver());
    EXPECT_EQ(session.call("custom_game_add", add(root() / "x.exe", 1))["err"], kNotFound);
    EXPECT_EQ(session.call("custom_game_add", add(root() / "none.exe", 1))["err"], kNotFound);
    // ".exe" alone is a name with a leading dot and no extension, so it is refused like "noext".
    for (const char* name : {"c.com", "d.msi", "noext", ".exe"})
        EXPECT_EQ(session.call("custom_game_add", add(file(name), 1))["err"], kNotExecutable)
            << name;
    // Refused adds must not even create the list.
    EXPECT_FALSE(fs::exists(list_file()));

    session.call("custom_game_add", add(g, 7, "بازی اول"));
    const Json two = session.call("custom_game_add",
                                  add(a, -3, "Second \"one\"", "https://cdn.example/c.png"))["ok"];
    // Checked with ASSERT because the entries are indexed below.
    ASSERT_EQ(two.size(), 2u) << two;
    // The added_at value is taken from the reply itself, so this comparison is about the other
    // fields: the negative id, the escaped quotes and the cover.
    EXPECT_EQ(two[1].dump(),
              Json::parse(R"({"added_at": ")" + two[1]["added_at"].get<std::string>() +
                          R"(", "cover_image": "https://cdn.example/c.png",
                                         "exe_path": ")" +
                          a.string() + R"(", "id": -3, "title": "Second \"one\""})")
                  .dump());
    // The moment of each add is the one thing the fixture cannot know.
    std::string expected =
        files_.read_file(KESTOVA_DESKTOP_FIXTURES "/custom-games-two.json").value();
    replace_all(expected, "{root}", root().string());
    replace_all(expected, "{added_at_7}", two[0]["added_at"].get<std::string>());
    replace_all(expected, "{added_at_-3}", two[1]["added_at"].get<std::string>());
    // The whole file is compared byte for byte, so layout and field order count as well as values.
    EXPECT_EQ(files_.read_file(list_file()).value(), expected);
    EXPECT_EQ(session.call("custom_games_list")["ok"], two);

    session.call("custom_game_add", add(b, 9));
    // Adding a known id replaces its entry and moves it to the end: 7, -3, 9 becomes -3, 9, 7,
    // still three entries.
    const Json moved = session.call("custom_game_add", add(g, 7, "again"))["ok"];
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0]["id"], -3);
    EXPECT_EQ(moved[1]["id"], 9);
    EXPECT_EQ(moved[2]["title"], "again");
    EXPECT_EQ(session.finish(), 0) << session.err();
}

TEST_F(CustomGamesDriverTest, AFileThatCannotBeReadIsNeverOverwritten) {
    // Only the middle entry is bad, its id being 1.5, yet the whole list counts as unreadable.
    // Saving just the entries that parse would lose the user's third game.
    const std::string broken =
        R"([{"id": 1, "title": "a", "exe_path": "/a.exe"}, {"id": 1.5, "title": "b", "exe_path": "/b.exe"},
  {"id": 3, "title": "c", "exe_path": "/c.exe"}])";
    fs::create_directories(list_file().parent_path());
    ASSERT_TRUE(files_.write_file_synced(list_file(), broken));
    const fs::path g = file("g.exe");
    LiveDriver session(root(), driver());
    // Listing answers with an empty array instead of an error; only the commands that would write
    // the file are refused.
    EXPECT_EQ(session.call("custom_games_list")["ok"], Json::array());
    for (const Json& reply : {session.call("custom_game_add", add(g, 4)),
                              session.call("custom_game_remove", {{"id", 1}})}) {
        ASSERT_TRUE(reply.contains("err")) << reply;
        EXPECT_TRUE(reply["err"].get<std::string>().starts_with(kSaveFailed)) << reply;
    }
    EXPECT_EQ(session.finish(), 0) << session.err();
    // Read after the session has ended, so a write during shutdown would show too.
    EXPECT_EQ(files_.read_file(list_file()).value(), broken);
}

// Opened for reading, a FIFO would wait for a writer for good; it is no list and stays as it is.
TEST_F(CustomGamesDriverTest, AFifoInPlaceOfTheListIsAnsweredAtOnce) {
    fs::create_directories(list_file().parent_path());
    ASSERT_EQ(::mkfifo(list_file().c_str(), 0600), 0);
    const fs::path g = file("g.exe");
    LiveDriver session(root(), driver());
    const Json listed = session.call("custom_games_list", Json::object(), kPrompt);
    if (!listed.contains("ok"))
        ::kill(session.pid(), SIGKILL);  // hung on the FIFO: nothing else would end it
    EXPECT_EQ(listed["ok"], Json::array());
    EXPECT_EQ(session.call("custom_game_add", add(g, 1), kPrompt)["err"], kDamaged);
    EXPECT_EQ(session.call("custom_game_remove", {{"id", 1}}, kPrompt)["err"], kDamaged);
    // Launch does not report the damage: an unusable list offers no games, so the id is simply not
    // in it.
    EXPECT_EQ(session.call("custom_game_launch", {{"id", 1}}, kPrompt)["err"],
              "این بازی در فهرست شما نیست.");
    EXPECT_TRUE(session.call("startup_report", Json::object(), kPrompt).contains("ok"));
    EXPECT_EQ(session.finish(), 0) << session.err();
    // Asks for the type without opening the file; a list saved by renaming a new file over the
    // FIFO would show here as a regular file.
    EXPECT_EQ(fs::symlink_status(list_file()).type(), fs::file_type::fifo);
}

// A list of 25 MB is no hand-made list: damaged, kept, and its command holds up no other. The
// gate holds the list's reader, so the order of the answers shows where the work runs.
TEST_F(CustomGamesDriverTest, AHugeListIsDamagedAndBlocksNoOtherCommand) {
    fs::create_directories(list_file().parent_path());
    const std::string huge =
        R"([{"id": 1, "exe_path": "/g.exe", "title": ")" + std::string(25'000'000, 'a') + R"("}])";
    ASSERT_TRUE(files_.write_file_synced(list_file(), huge));
    const fs::path gate = root() / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const fs::path g = file("g.exe");
    LiveDriver session(root(), driver({"--custom-games-gate", gate.string()}));

    // send returns without waiting for the reply, so another command can be tried while the list's
    // reader is held.
    const int listing = session.send("custom_games_list");
    EXPECT_TRUE(session.call("startup_report").contains("ok"));
    EXPECT_EQ(session.answered(listing), nullptr) << "the list was answered first";
    // Opening the gate's writing end lets the held reader go; kept open, later ones pass.
    UniqueFd writer;
    // Opening a FIFO for writing with O_NONBLOCK fails until someone has it open for reading.
    // Success therefore proves that the reader has arrived, and the attempt is repeated until
    // then.
    ASSERT_TRUE(eventually([&] {
        writer = UniqueFd(::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return static_cast<bool>(writer);
    })) << "the list's reader never reached the gate";
    EXPECT_EQ(session.answer(listing)["ok"], Json::array());
    EXPECT_EQ(session.call("custom_game_add", add(g, 2))["err"], kDamaged);
    EXPECT_EQ(session.call("custom_game_remove", {{"id", 1}})["err"], kDamaged);
    EXPECT_EQ(session.finish(), 0) << session.err();
    // Digests are compared so that a failure prints two short strings and not 25 MB of text.
    EXPECT_EQ(sha256_hex(files_.read_file(list_file()).value_or("")), sha256_hex(huge));
}

// A zombie keeps its folder in /proc, so this turns true only after the process has been reaped,
// not merely ended.
bool process_gone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

TEST_F(CustomGamesDriverTest, LaunchStartsTheGameUnwatchedAndReapsIt) {
    fs::create_directories(root() / "games" / "one");
    // The script writes the pid file first and moves the marker into place last, so once the
    // marker exists both files are complete. Its wait is 1200 rounds of 0.05 s, which makes the
    // minute.
    const fs::path marker = root() / "marker";
    const fs::path go = root() / "go";
    const fs::path game = root() / "games" / "one" / "game.exe";
    // The game runs until the test lets it end, at most a minute.
    ASSERT_TRUE(files_.write_file_synced(
        game, "#!/bin/sh\necho $$ > '" + marker.string() + ".pid'\npwd > '" + marker.string() +
                  ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() +
                  "'\nfor i in $(seq 1200); do [ -e '" + go.string() +
                  "' ] && break; sleep 0.05; done\n"));
    fs::permissions(game, fs::perms::owner_all);
    LiveDriver session(root(), driver());
    // Calls are numbered in order: this add is 1 and the refused launch 2, so the launch of game
    // 11 below is answered with id 3.
    session.call("custom_game_add", add(game, 11));
    EXPECT_EQ(session.call("custom_game_launch", {{"id", 12}})["err"],
              "این بازی در فهرست شما نیست.");

    // Answered while the game still runs: the launch does not wait for it.
    EXPECT_EQ(session.call("custom_game_launch", {{"id", 11}}), (Json{{"id", 3}, {"ok", nullptr}}));
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
    // The game must be started in its own folder, which is what its pwd wrote.
    EXPECT_EQ(files_.read_file(marker).value(), game.parent_path().string() + "\n");
    const pid_t game_pid = std::stoi(files_.read_file(marker.string() + ".pid").value());

    // Unwatched means that the running game is not counted as a deployment and leaves no record in
    // the playtime folder, which may be missing or empty.
    EXPECT_EQ(session.call("client_health")["ok"]["activeDeployments"], 0);
    EXPECT_FALSE(fs::exists(root() / "Kestova" / "playtime") &&
                 !fs::is_empty(root() / "Kestova" / "playtime"));
    EXPECT_FALSE(process_gone(game_pid));
    // Once the game has ended nothing of it stays, not even a zombie.
    ASSERT_TRUE(files_.write_file_synced(go, ""));
    EXPECT_TRUE(eventually([&] { return process_gone(game_pid); }));

    // The entry is still in the list, so the reply must come from a check of the file at launch.
    fs::remove(game);
    EXPECT_EQ(session.call("custom_game_launch", {{"id", 11}})["err"], kNotFound);
    EXPECT_EQ(session.finish(), 0) << session.err();
}

TEST_F(CustomGamesDriverTest, ScriptsRunThroughTheInterpreterAndUnsafeNamesAreRefused) {
    const fs::path seen = root() / "seen";
    const fs::path interpreter =
        file("interpreter", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + seen.string() + "'\n",
             true);
    const fs::path script = file("run.bat");
    // The percent sign is the unsafe character; the name passes the add and is refused only at
    // launch.
    const fs::path percent = file("100%.cmd");
    LiveDriver session(root(), driver({"--script-interpreter", interpreter.string()}));
    session.call("custom_game_add", add(script, 1));
    session.call("custom_game_add", add(percent, 2));
    EXPECT_EQ(session.call("custom_game_launch", {{"id", 1}})["ok"], nullptr);
    EXPECT_EQ(session.call("custom_game_launch", {{"id", 2}})["err"],
              "اجرای بازی شکست خورد: unsafe character in script path");
    const std::string expected = root().string() + "\n/d\n/c\n" + script.string() + "\n";
    // The shell creates the file before printf fills it, so the contents are awaited and not just
    // the file. The result is ignored because the EXPECT below prints what was really written.
    eventually([&] { return files_.read_file(seen).value_or("") == expected; });
    EXPECT_EQ(files_.read_file(seen).value_or(""), expected);
    EXPECT_EQ(session.finish(), 0) << session.err();
}

TEST_F(CustomGamesDriverTest, AShortcutFileThatIsNoProgramFailsWithTheSystemText) {
    // The .lnk name is accepted by the add, but the file is no executable; the system's refusal to
    // start it, EACCES or 13 on Linux, must reach the reply.
    const fs::path link = file("game.lnk", "L\0\0\0");
    LiveDriver session(root(), driver());
    session.call("custom_game_add", add(link, 1));
    EXPECT_EQ(session.call("custom_game_launch", {{"id", 1}})["err"],
              "اجرای بازی شکست خورد: Permission denied (os error 13)");
    EXPECT_EQ(session.finish(), 0) << session.err();
}

}  // namespace
}  // namespace kestova
