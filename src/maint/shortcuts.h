#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop_entry.h"

// The menu and desktop shortcuts of the installed launcher.
namespace kestova {

class Env;

inline constexpr const char* kShortcutFileName = "Kestova Launcher.desktop";

// The entry "Kestova Launcher" that starts `program` with `arguments` (as written after it),
// with the launcher's icon and window class.
platform::DesktopEntryFields launcher_entry(const std::filesystem::path& program,
                                            std::optional<std::filesystem::path> working_folder,
                                            std::string arguments = {});

// Installs the launcher's icon into the hicolor theme of {data home}, then writes the shortcut
// into {data home}/applications (made when missing) and into the desktop folder when that
// exists. Failures are left alone: the shortcuts are a convenience.
void write_shortcuts(Env& env, const std::filesystem::path& program,
                     const std::filesystem::path& working_folder);

}  // namespace kestova
