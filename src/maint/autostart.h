#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

// Start at sign-in: an XDG autostart entry whose Exec holds the autostart command.
namespace kestova {

class Env;

inline constexpr const char* kAutostartFileName = "KestovaLauncher.desktop";

// "\"{installed program}\" --minimized" (run by /bin/sh when the path holds "%"), as the
// entry's Exec reads; none without a data root. It names the installed program whether or not
// this process runs from it.
std::optional<std::string> autostart_command(const Env& env);

// {config home}/autostart/KestovaLauncher.desktop; none without HOME or XDG_CONFIG_HOME.
std::optional<std::filesystem::path> autostart_entry_path();

// Whether the entry is there, enabled, and starts exactly the autostart command (ASCII letters
// in any case, white space around it ignored).
bool autostart_status(const Env& env);

// Why the entry could not be written or removed.
struct AutostartError {
    enum class Kind {
        NoDataRoot,
        FolderUnavailable,  // the autostart folder cannot be made or is no folder
        RemoveFailed,       // code
        WriteFailed,        // code
    };
    Kind kind = Kind::NoDataRoot;
    int code = 0;  // errno
};

// The command's answer.
std::string autostart_error_text(const AutostartError& error);

// Writes (true) or removes (false) the entry; the new state.
Result<bool, AutostartError> autostart_set(Env& env, bool enabled);

}  // namespace kestova
