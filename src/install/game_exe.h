#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

// Which file of the game folder starts the game.
namespace kestova {

class Env;

// Why no file was found to start the game.
struct GameExeError {
    enum class Kind {
        NameRefused,  // the configured name is no safe relative path
        NotFound,     // name: the configured name
        FolderUnreadable,
        NoExecutable,
        SeveralExecutables,
    };
    Kind kind = Kind::NoExecutable;
    std::string name;
};

// The Persian text for the user.
std::string game_exe_error_text(const GameExeError& error);

// The configured name (trimmed) when it is a safe relative path naming a file, matched by the
// case rule of game folders; else the single program file of the folder that is not a helper.
Result<std::filesystem::path, GameExeError> find_game_executable(
    const Env& env, const std::filesystem::path& game_folder,
    const std::optional<std::string>& configured);

// The entries that are existing files with the extension "exe" in any letter case, in order.
std::vector<std::filesystem::path> collect_executables(
    const std::vector<std::filesystem::path>& listing);

// Installers, redistributables and crash reporters, by their file stem.
bool is_helper_executable(const std::filesystem::path& path);

}  // namespace kestova
