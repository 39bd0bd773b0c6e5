/*
 * Runs the launcher's headless binary as a child process and tests how it copies itself below a
 * root folder, writes its menu and desktop entries, and switches starting at login on and off.
 * Each test gives a LiveDriver a root in or at temp_, sends commands with call(), then checks the
 * answers and the files left on disk. Output lines are read only after finish(), when the closing
 * exit line has arrived. Written entries are judged by desktop-file-validate and GLib as well as
 * by the project's own reader.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "desktop_tools.h"
#include "fake-server/fake_server.h"
#include "platform/desktop_entry.h"
#include "platform/env.h"
#include "support/file_tree.h"
#include "support/live_driver.h"
#include "support/scoped_tmpfs.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using kestova::testing::mode_of;
using testing::LiveDriver;
using testing::ScopedTmpfs;

constexpr const char* kShortcut = "Kestova Launcher.desktop";

// Command line for sessions that work without a fake server.
std::vector<std::string> driver_at(const fs::path& binary) {
    return {binary.string(), "--base-url", testing::kClosedBaseUrl};
}

// Width and height of a PNG's header; none when the bytes are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& png) {
    // 24 bytes reach just past the two sizes: an 8-byte signature, the chunk length at 8, its type
    // at 12, width at 16 and height at 20. Testing the length first keeps every later read in
    // range.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // PNG numbers are big-endian, so each byte shifts the earlier ones up: 00 00 01 00 gives 256.
    // Without the cast a byte of 0x80 or more could be sign-extended and spoil the higher bits.
    auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(png[at + i]);
        return value;
    };
    return std::make_pair(word(16), word(20));
}

class SelfInstallDriverTest : public ::testing::Test {
protected:
    fs::path installed(const fs::path& root) const {
        return root / "KestovaLauncher" / "KestovaLauncher";
    }
    testing::TempFolder temp_;
    Env files_;
};

// Installs from the built binary, then starts the installed copy and asks it to install again. The
// first session needs a live server, since the test must see that a certain request was not made.
TEST_F(SelfInstallDriverTest, InstallCopiesTheLauncherAndHandsOverWithoutTheShutdown) {
    const fs::path root = temp_.path() / "home";
    fs::create_directories(root / "Desktop");
    fake::FakeServerOptions options;
    options.state_dir = temp_.path() / "server";
    fake::FakeServer server(options);
    ASSERT_TRUE(server.start());
    const fs::path copy = installed(root);
    {
        LiveDriver session(root, {KESTOVA_HEADLESS_BINARY, "--base-url", server.url(), "--ca-file",
                                  server.ca_file().string()});
        EXPECT_EQ(session.call("is_installed")["ok"], false);
        // The whole object is compared, id included: is_installed took 1, so this call is 2.
        EXPECT_EQ(session.call("install_app"), (Json{{"id", 2}, {"ok", nullptr}}));
        EXPECT_EQ(session.finish(), 0) << session.err();
        const std::vector<Json>& lines = session.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), (Json{{"exit", 0}}));
        const Json exec = {{"exec", {{"argv", {copy.string()}}}}};
        // Exactly one hand-over is announced, and its argv is the copy's path alone: --base-url
        // and --ca-file of this session are not passed on.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), exec), 1) << session.err();
    }
    // A shutdown's diagnostics upload would arrive at this path; handing over to the copy must not
    // cause one.
    EXPECT_TRUE(server.requests_to("/api/launcher/client-event").empty());
    server.stop();

    const std::string original = files_.read_file(KESTOVA_HEADLESS_BINARY).value();
    EXPECT_EQ(files_.read_file(copy).value(), original);
    EXPECT_EQ(mode_of(copy), 0700u);
    EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
    for (const fs::path& entry :
         {root / ".local" / "share" / "applications" / kShortcut, root / "Desktop" / kShortcut}) {
        const testing::ProgramRun check = testing::run_program({"desktop-file-validate", entry});
        EXPECT_EQ(check.status, 0) << entry << ": " << check.output;
        // A path without special characters stands in Exec as the program itself, with no shell
        // around it.
        EXPECT_EQ(testing::glib_exec_argv(entry), std::vector<std::string>{copy.string()});
        EXPECT_TRUE(testing::glib_takes_entry(entry)) << entry;
        auto keys = platform::read_desktop_entry(files_, entry);
        // Both layers must hold a value before the double dereference below.
        ASSERT_TRUE(keys && *keys) << entry;
        EXPECT_EQ((**keys)["StartupWMClass"], "KestovaLauncher");
        // The name is found in the hicolor theme of the data home, at both sizes.
        const std::string icon = (**keys)["Icon"];
        ASSERT_FALSE(icon.empty()) << entry;
        const fs::path theme = root / ".local" / "share" / "icons" / "hicolor";
        const std::string png =
            files_.read_file(theme / "256x256" / "apps" / (icon + ".png")).value_or("");
        // A missing file was read as an empty string, for which png_size gives none, so it fails
        // here as an unequal size and not as a crash.
        EXPECT_EQ(png_size(png), std::make_pair(256u, 256u));
        const std::string svg =
            files_.read_file(theme / "scalable" / "apps" / (icon + ".svg")).value_or("");
        EXPECT_TRUE(svg.starts_with("<svg")) << svg.substr(0, 40);
    }

    // This session runs the installed copy itself. Installing onto itself must be refused with the
    // "file copy failed" text and must leave the file's bytes unchanged, as the last line checks.
    LiveDriver again(root, driver_at(copy));
    EXPECT_EQ(again.call("is_installed")["ok"], true);
    const Json refused = again.call("install_app");
    ASSERT_TRUE(refused.contains("err")) << refused;
    EXPECT_TRUE(refused["err"].get<std::string>().starts_with("کپی فایل شکست خورد: ")) << refused;
    EXPECT_EQ(again.finish(), 0) << again.err();
    EXPECT_EQ(files_.read_file(copy).value(), original);
}

TEST_F(SelfInstallDriverTest, EntriesCarryAnyFolderNameOrNoneIsWritten) {
    // The real folder name is a b"c$d%e\f`g: a space and characters that have a meaning in a
    // quoted Exec value, in a shell, or as an Exec field code.
    const fs::path root = temp_.path() / "a b\"c$d%e\\f`g";
    fs::create_directories(root / ".config");
    fs::create_directories(root / "Schreibtisch");
    // The desktop folder is taken from this file, with $HOME standing for the root. The name
    // differs from the usual Desktop, so a shortcut found there proves that the file was read,
    // comment line and all.
    ASSERT_TRUE(
        files_.write_file_synced(root / ".config" / "user-dirs.dirs",
                                 "# made by hand\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
    {
        LiveDriver session(root, driver_at(KESTOVA_HEADLESS_BINARY));
        EXPECT_EQ(session.call("install_app")["ok"], nullptr);
        EXPECT_EQ(session.finish(), 0) << session.err();
    }
    for (const fs::path& entry : {root / ".local" / "share" / "applications" / kShortcut,
                                  root / "Schreibtisch" / kShortcut}) {
        const testing::ProgramRun check = testing::run_program({"desktop-file-validate", entry});
        EXPECT_EQ(check.status, 0) << entry << ": " << check.output;
        // GLib looks a program up with its "%%" still in it: a shell starts this one.
        EXPECT_EQ(testing::glib_exec_argv(entry),
                  (std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\"",
                                            installed(root).string()}));
        EXPECT_TRUE(testing::glib_takes_entry(entry)) << entry;
    }

    // With a line break in the path the program is still copied, but neither the menu entry nor
    // the desktop shortcut is written.
    const fs::path broken = temp_.path() / "line\nbreak";
    fs::create_directories(broken / "Desktop");
    LiveDriver session(broken, driver_at(KESTOVA_HEADLESS_BINARY));
    EXPECT_EQ(session.call("install_app")["ok"], nullptr);
    EXPECT_EQ(session.finish(), 0) << session.err();
    EXPECT_TRUE(fs::exists(installed(broken)));
    EXPECT_FALSE(fs::exists(broken / ".local" / "share" / "applications" / kShortcut));
    EXPECT_TRUE(fs::is_empty(broken / "Desktop"));
}

// The copy fails for want of room before anything replaces the installed program.
TEST_F(SelfInstallDriverTest, InstallIntoAFullFolderLeavesTheInstalledCopyWhole) {
    // The binary must be larger than the 1 MiB folder below, or the copy would fit and the test
    // would show nothing.
    ASSERT_GT(fs::file_size(KESTOVA_HEADLESS_BINARY), std::uintmax_t{1} << 20);
    const fs::path root = temp_.path();
    const fs::path copy = installed(root);
    fs::create_directories(copy.parent_path());
    // Covers only the program's folder, so the rest of the root keeps its room. Locals are
    // destroyed in reverse order, so the session declared later goes before this mount.
    ScopedTmpfs small(copy.parent_path(), "size=1m,mode=0700");
    if (!small.error().empty())
        GTEST_SKIP() << "no 1 MiB folder without root: " << small.error();
    // The earlier program is a small script, so that it can be run afterwards to show that it
    // still works; for that it needs the execute permission set below.
    const std::string before = "#!/bin/sh\necho the copy before\n";
    ASSERT_TRUE(files_.write_file_synced(copy, before));
    fs::permissions(copy, fs::perms::owner_all);

    LiveDriver session(root, driver_at(KESTOVA_HEADLESS_BINARY));
    const Json refused = session.call("install_app");
    EXPECT_EQ(refused.value("err", ""), "کپی فایل شکست خورد: فضای دیسک کافی نیست (" +
                                            std::string(std::strerror(ENOSPC)) + ")")
        << refused;
    EXPECT_EQ(session.finish(), 0) << session.err();

    const std::string after = files_.read_file(copy).value_or("");
    // EXPECT_EQ would print both strings, which could be a large piece of a binary; this form
    // reports only the size.
    EXPECT_TRUE(after == before) << "the installed copy is now " << after.size() << " bytes";
    const testing::ProgramRun run = testing::run_program({copy.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "the copy before\n");
    // The installed copy is the sole entry, so the failed attempt left no partial file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(SelfInstallDriverTest, AutostartEntryIsReadAsTheRunValueWas) {
    const fs::path root = temp_.path();
    const fs::path entry = root / ".config" / "autostart" / "KestovaLauncher.desktop";
    // The command that counts as on: the installed path in quotes, then --minimized.
    const std::string command = "\"" + installed(root).string() + "\" --minimized";
    LiveDriver session(root, driver_at(KESTOVA_HEADLESS_BINARY));
    EXPECT_EQ(session.call("autostart_status")["ok"], false);
    EXPECT_EQ(session.call("autostart_set", {{"enabled", true}})["ok"], true);
    EXPECT_EQ(session.call("autostart_status")["ok"], true);
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(testing::run_program({"desktop-file-validate", entry}).status, 0);

    std::string shouted = command;
    // The cast matters because toupper is undefined for negative char values other than EOF.
    for (char& c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string head = "[Desktop Entry]\nType=Application\nName=K\n";
    struct Case {
        std::string text;
        bool on;
    };
    // Letter case and blanks around the command are ignored, but the quotes and --minimized are
    // required. Hidden=true, another Type, an empty Exec or a group ahead of [Desktop Entry] each
    // turn the entry off; Hidden=false does not.
    const Case cases[] = {
        {head + "Exec=  " + shouted + " \t\n", true},
        {head + "Exec=" + installed(root).string() + " --minimized\n", false},
        {head + "Exec=\"" + installed(root).string() + "\"\n", false},
        {head + "Exec=" + command + "\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Link\nExec=" + command + "\n", false},
        {head + "Exec=\n", false},
        {"[Other]\n" + head + "Exec=" + command + "\n", false},
        {head + "Exec=" + command + "\nHidden=false\n", true},
    };
    // One session answers for all the rewritten files, so the status has to be read from disk at
    // each call.
    for (const Case& c : cases) {
        ASSERT_TRUE(files_.write_file_synced(entry, c.text));
        EXPECT_EQ(session.call("autostart_status")["ok"], c.on) << c.text;
    }
    // The answer is the new state, not a success flag. The second call finds no entry left and
    // still answers false without an error.
    EXPECT_EQ(session.call("autostart_set", {{"enabled", false}})["ok"], false);
    EXPECT_EQ(session.call("autostart_set", {{"enabled", false}})["ok"], false);
    EXPECT_FALSE(fs::exists(entry));

    // A folder with something in it stands where the entry should be, so removing it fails with
    // ENOTEMPTY, and the error text carries that number.
    fs::create_directories(entry / "inside");
    EXPECT_EQ(session.call("autostart_set", {{"enabled", false}})["err"],
              "registry delete failed (" + std::to_string(ENOTEMPTY) + ")");
    fs::remove_all(entry.parent_path());
    // Now a plain file takes the place of the autostart folder. Switching on fails because no
    // entry can be made below it, while status and switching off treat the entry as absent.
    ASSERT_TRUE(files_.write_file_synced(entry.parent_path(), "not a folder"));
    EXPECT_EQ(session.call("autostart_set", {{"enabled", true}})["err"],
              "Run key could not be opened");
    EXPECT_EQ(session.call("autostart_status")["ok"], false);
    EXPECT_EQ(session.call("autostart_set", {{"enabled", false}})["ok"], false);
    EXPECT_EQ(session.finish(), 0) << session.err();
}

}  // namespace
}  // namespace kestova
