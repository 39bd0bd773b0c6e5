#pragma once

#include <filesystem>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

// How the desktop knows the launcher: the class of its window and its logo in the icon theme.
namespace kestova {

class Env;

// The window's WM_CLASS and Wayland app id, whatever name the program was started by; the
// entries' StartupWMClass.
inline constexpr const char* kWindowClass = "KestovaLauncher";

// The logo's name in the hicolor icon theme; the entries' Icon.
inline constexpr const char* kIconName = "kestova-launcher";

// The logo as a 256 px PNG and as an SVG, embedded at build time from the page's own drawings.
std::string_view launcher_icon_png();
std::string_view launcher_icon_svg();

// Writes both into the hicolor theme under `data_home` (icons/hicolor/256x256/apps and
// icons/hicolor/scalable/apps), making the folders that are missing.
Status<IoError> install_launcher_icon(Env& env, const std::filesystem::path& data_home);

}  // namespace kestova
