#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "play/custom_games.h"
#include "util/result.h"

namespace kestova {

class Env;

// The path unchanged when it names an existing file (links followed) whose extension is exe,
// bat, cmd, lnk or url in any ASCII case.
Status<CustomGameError> validate_game_exe(const std::string& path);

// The edits of the list of games added by hand, one at a time so that none loses another's entry;
// built once by the play module.
class CustomGameEdits {
public:
    explicit CustomGameEdits(Env& env) : env_(env) {}

    // Checks the file, drops every entry with `id`, appends the new one (added now) and saves.
    Result<CustomGames, CustomGameError> add(std::int64_t id, std::string title,
                                             std::optional<std::string> cover_image,
                                             std::string exe_path);

    // Drops every entry with `id` and saves, also when none was there.
    Result<CustomGames, CustomGameError> remove(std::int64_t id);

private:
    Env& env_;
    std::mutex mutex_;
};

// How a custom game's file is started.
struct CustomLaunchSettings {
    // Runs bat and cmd files in place of `wine cmd`, with the native path (development seam).
    std::optional<std::filesystem::path> script_interpreter;
};

// The program and arguments that start `exe` (an absolute path): a Windows program ("MZ")
// through wine, a bat or cmd file as `wine cmd /d /c <Windows path>`, anything else directly.
// A script path holding a character the command interpreter expands is refused.
Result<std::vector<std::string>, CustomGameError> custom_game_argv(
    const std::filesystem::path& exe, const CustomLaunchSettings& settings);

// Starts the listed game in its file's folder, in no job and unwatched.
Status<CustomGameError> launch_custom_game(Env& env, std::int64_t id,
                                           const CustomLaunchSettings& settings);

}  // namespace kestova
