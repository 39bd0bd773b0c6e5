/*
 * Checks how a launcher entry becomes .desktop text and how that text is read back. Fields go
 * through desktop_entry_text, which escapes them or refuses them, and write_desktop_entry puts the
 * result in a file. Reading takes the reverse path: the parsed keys hold unescaped values, and
 * exec_command_line turns the Exec value into the same string that exec_command builds from the
 * fields. That shared string lets a written entry be compared with the wanted one.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kestova::platform {
namespace {

TEST(DesktopEntryTest, WritesTheLauncherEntryWithEscapedExecAndPath) {
    DesktopEntryFields fields{"Kestova Launcher",
                              "/data/a b/K\"$`\\/KestovaLauncher",
                              "",
                              std::filesystem::path("/data/a b/K\\"),
                              "kestova-launcher",
                              "KestovaLauncher"};
    // Exec is escaped twice, first as a quoted argument and then as a string value. A quote thus
    // becomes two backslashes and a quote in the file, and one backslash becomes four. Path is
    // only a string value, so its backslash is merely doubled.
    EXPECT_EQ(desktop_entry_text(fields),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kestova Launcher\n"
              "Exec=\"/data/a b/K\\\\\"\\\\$\\\\`\\\\\\\\/KestovaLauncher\"\n"
              "Path=/data/a b/K\\\\\n"
              "Icon=kestova-launcher\n"
              "StartupWMClass=KestovaLauncher\n"
              "Terminal=false\n");
}

// GLib's application info refuses a program path holding "%": /bin/sh is the program instead
// and gets the path as its $0.
TEST(DesktopEntryTest, ProgramPathWithAPercentSignIsStartedByTheShell) {
    DesktopEntryFields fields{"Kestova Launcher", "/data/100% \"x\"/KestovaLauncher",
                              " --minimized", std::nullopt};
    // The percent sign is doubled because a single one starts a field code in Exec. The arguments
    // after the path reach the program through "$@". Without a folder, icon or window class, their
    // lines are left out.
    EXPECT_EQ(desktop_entry_text(fields),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kestova Launcher\n"
              "Exec=/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" "
              "\"/data/100%% \\\\\"x\\\\\"/KestovaLauncher\" --minimized\n"
              "Terminal=false\n");
    // The comparable form keeps the outer quotes but escapes nothing, and has the percent sign
    // once.
    EXPECT_EQ(exec_command(fields),
              "/bin/sh -c \"exec \"$0\" \"$@\"\" \"/data/100% \"x\"/KestovaLauncher\" --minimized");
}

TEST(DesktopEntryTest, ReadsBackWhatItWrote) {
    Env files;
    testing::TempFolder folder;
    const std::filesystem::path file = folder.path() / "x.desktop";
    const std::string program = "/p/q \"r\" $s `t` \\u 100%/KestovaLauncher";
    ASSERT_TRUE(
        write_desktop_entry(files, file, {"Kestova Launcher", program, " --minimized", "/p"}));
    auto entry = read_desktop_entry(files, file);
    // The outer value tells whether reading worked and the inner one whether there was an entry,
    // so both must hold before the keys are used.
    ASSERT_TRUE(entry && *entry);
    const auto& keys = **entry;
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Path"), "/p");
    EXPECT_EQ(exec_command_line(keys.at("Exec")),
              exec_command({"Kestova Launcher", program, " --minimized", "/p"}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "x.tmp"));
    const std::string plain = "/p/q \"r\" $s `t` \\u/KestovaLauncher";
    EXPECT_EQ(exec_command({"Kestova Launcher", plain, " --minimized", "/p"}),
              "\"" + plain + "\" --minimized");
}

TEST(DesktopEntryTest, AControlCharacterWritesNothing) {
    Env files;
    testing::TempFolder folder;
    // The last program holds the byte 0xff, which cannot occur in UTF-8. Each bad string is tried
    // as program, icon, window class and folder, since one line break in a value would start a new
    // line of the entry.
    for (const std::string program : {"/a\nb/K", "/a\tb/K", "/a\rb/K", "/a\x7f/K", "/a\xff/K"}) {
        const std::filesystem::path file = folder.path() / "x.desktop";
        EXPECT_FALSE(desktop_entry_text({"Kestova Launcher", program, "", std::nullopt}));
        EXPECT_FALSE(desktop_entry_text({"Kestova Launcher", "/ok", "", std::nullopt, program}));
        EXPECT_FALSE(
            desktop_entry_text({"Kestova Launcher", "/ok", "", std::nullopt, "icon", program}));
        auto written = write_desktop_entry(files, file, {"Kestova Launcher", "/ok", "", program});
        EXPECT_FALSE(written);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST(DesktopEntryTest, OnlyAFirstDesktopEntryGroupCounts) {
    struct Case {
        const char* text;
        bool has_group;
        const char* exec;
    };
    // In the second case the blanks around the key and the value are dropped before unescaping.
    // The \s then gives a space that survives, and with the plain space after it the value starts
    // with two.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=a\n[Other]\nExec=b\n", true, "a"},
        {"# comment\n\n[Desktop Entry]\n  Exec = \\s a\\\\b  \n", true, "  a\\b"},
        {"[Other]\n[Desktop Entry]\nExec=a\n", false, ""},
        {"Exec=a\n[Desktop Entry]\n", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        auto keys = parse_desktop_entry(c.text);
        ASSERT_EQ(keys.has_value(), c.has_group) << c.text;
        if (keys) {
            EXPECT_EQ((*keys)["Exec"], c.exec) << c.text;
        }
    }
}

}  // namespace
}  // namespace kestova::platform
