#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {
class Env;
}

// Desktop entries (.desktop files) of our own: the menu and desktop shortcuts and the autostart
// entry. Written in-process, never by a child program.
namespace kestova::platform {

// One application entry that starts one program.
struct DesktopEntryFields {
    std::string name;
    // The program, written in double quotes so any path survives the Exec quoting rules.
    std::filesystem::path program;
    // Written after the quoted program as it stands, e.g. " --minimized"; empty for none.
    std::string arguments;
    // The Path key; none leaves it out.
    std::optional<std::filesystem::path> working_folder;
    // The Icon key (a name in the icon theme); empty leaves it out.
    std::string icon;
    // The StartupWMClass key: the window class the entry's program opens; empty leaves it out.
    std::string window_class;
};

// The file's text, or none when a value holds a control character (a newline would start a key
// of its own) or is not UTF-8.
std::optional<std::string> desktop_entry_text(const DesktopEntryFields& fields);

// Writes the entry through a sibling temp file and a rename. A value that cannot be written
// safely writes nothing and fails with EINVAL.
Status<IoError> write_desktop_entry(Env& env, const std::filesystem::path& file,
                                    const DesktopEntryFields& fields);

// The keys of a file's [Desktop Entry] group (its first group), string escapes undone. None
// when the text has no such group first.
std::optional<std::map<std::string, std::string>> parse_desktop_entry(std::string_view text);

// parse_desktop_entry of a file's text.
Result<std::optional<std::map<std::string, std::string>>, IoError> read_desktop_entry(
    const Env& env, const std::filesystem::path& file);

// An Exec value as a command line: "%%" and the escapes inside double quotes undone, the
// quotes themselves kept.
std::string exec_command_line(std::string_view exec_value);

// The command line of the Exec that desktop_entry_text writes for `fields`, as
// exec_command_line gives it back: the quoted program and the arguments, or, for a program
// whose path holds "%", that command run by /bin/sh.
std::string exec_command(const DesktopEntryFields& fields);

}  // namespace kestova::platform
