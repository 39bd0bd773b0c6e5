#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/job.h"

// Windows programs on a host that is not Windows run through Wine.
namespace kestova::platform {

// The wine program: $WINE when set, else `wine` on PATH; always an absolute path. None when
// neither names an executable file.
std::optional<std::filesystem::path> find_wine();

// Whether `wine` (a path, or a bare name searched on PATH) names an executable file.
bool wine_available(const std::string& wine);

// The user's answer when a Windows program cannot start because Wine is not there.
inline constexpr const char* kWineMissingText =
    "برای اجرای برنامه‌های ویندوزی به Wine نیاز است؛ "
    "آن را با «sudo apt install wine» نصب کنید.";

// The wineserver that serves `wine`'s programs: $WINESERVER when set, else the one beside
// `wine`. None when that names no executable file.
std::optional<std::filesystem::path> find_wineserver(const std::filesystem::path& wine);

// Wine shares a server and the session's own programs among every program of a prefix (the one
// in WINEPREFIX, else ~/.wine), and starts them with the first. This starts them first, on
// their own and outside every job, unless they run already; they end by themselves a while after
// the prefix's last program. Blocking (a new prefix takes seconds). A failure is left to Wine,
// which then starts them with the program.
void start_wine_shared_processes(const std::filesystem::path& wine);

// Whether `file` is a Windows executable (its first two bytes are "MZ").
bool is_windows_program(const std::filesystem::path& file);

// Wine's own view of a Unix path without asking it: the Z: drive maps "/".
std::string z_drive_path(const std::filesystem::path& path);

// The Windows form of `path` from `winepath -w` (the winepath beside `wine` when there is one,
// else on PATH), or the Z: drive form when that cannot be had within a minute.
std::string windows_path(const std::filesystem::path& path, const std::filesystem::path& wine,
                         JobKind job_kind = JobKind::Auto);

}  // namespace kestova::platform
