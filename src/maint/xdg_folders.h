#pragma once

#include <filesystem>
#include <optional>

// The per-user folders of the XDG base-directory and user-dirs conventions.
namespace kestova {

class Env;

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; none without HOME.
std::optional<std::filesystem::path> xdg_config_home();

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; none without HOME.
std::optional<std::filesystem::path> xdg_data_home();

// XDG_DESKTOP_DIR of {config home}/user-dirs.dirs, else $HOME/Desktop; whether it exists is not
// looked at.
std::optional<std::filesystem::path> xdg_desktop_folder(const Env& env);

}  // namespace kestova
