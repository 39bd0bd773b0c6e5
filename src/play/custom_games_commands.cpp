/*
 * Checks, edits and launches the entries of the hand-added game list. An edit runs read, change,
 * save under the mutex of CustomGameEdits and answers the list as saved, so the caller need not
 * read it again. A launch takes no such lock: it loads the list, looks the entry up by id, checks
 * its file again, makes the path absolute, builds the argument list and starts the process
 * detached. Every refusal travels back as a CustomGameError, and the first failing step ends the
 * call.
 */
#include "play/custom_games_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "platform/detached_process.h"
#include "platform/wine.h"
#include "util/clock.h"
#include "util/try.h"

namespace kestova {

namespace {

constexpr std::array<std::string_view, 5> kAllowedExtensions = {"exe", "bat", "cmd", "lnk", "url"};
// Expanded or parsed by the command interpreter even inside quotes.
constexpr std::string_view kUnsafeScriptCharacters = "%!^\"";

// The system's text of `code`, then " (os error N)".
std::string system_text(int code) {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Failure<CustomGameError> refused(CustomGameError::Kind kind) {
    return fail(CustomGameError{kind, {}, {}});
}

Failure<CustomGameError> launch_failed(std::string text) {
    return fail(CustomGameError{CustomGameError::Kind::LaunchFailed, {}, std::move(text)});
}

// The text after the file name's last dot, lower-cased in ASCII; empty when there is none or
// the only dot starts the name.
std::string lower_extension(const std::filesystem::path& path) {
    // "Setup.EXE" gives "exe" and "a.b.Bat" gives "bat", while ".exe" and "game." both give an
    // empty text, which is on no list of allowed extensions.
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

void drop_id(CustomGames& games, std::int64_t id) {
    std::erase_if(games, [id](const CustomGame& game) { return game.id == id; });
}

}  // namespace

Status<CustomGameError> validate_game_exe(const std::string& path) {
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing, so a folder, a
    // missing file and an unreachable one all answer FileNotFound.
    if (path.empty() || !std::filesystem::is_regular_file(path, error))
        return refused(CustomGameError::Kind::FileNotFound);
    const std::string extension = lower_extension(path);
    if (std::find(kAllowedExtensions.begin(), kAllowedExtensions.end(), extension) ==
        kAllowedExtensions.end())
        return refused(CustomGameError::Kind::NotExecutable);
    return {};
}

Result<CustomGames, CustomGameError> CustomGameEdits::add(std::int64_t id, std::string title,
                                                          std::optional<std::string> cover_image,
                                                          std::string exe_path) {
    // Checked before the lock is taken, so a bad path touches neither the mutex nor the stored
    // list.
    TRY(validate_game_exe(exe_path));
    // Held from the read to the end of the save. Released in between, two edits could start from
    // the same list and the later save would drop the earlier entry.
    std::lock_guard edit(mutex_);
    auto games = read_custom_games(env_);
    if (!games)
        return games;
    // Dropping before appending keeps one entry per id: adding a known id again replaces its data,
    // moves it to the end and gives it a new added_at.
    drop_id(*games, id);
    games->push_back(CustomGame{id, std::move(title), std::move(cover_image), std::move(exe_path),
                                std::to_string(unix_seconds_now())});
    TRY(save_custom_games(env_, *games));
    return games;
}

Result<CustomGames, CustomGameError> CustomGameEdits::remove(std::int64_t id) {
    std::lock_guard edit(mutex_);
    auto games = read_custom_games(env_);
    if (!games)
        return games;
    drop_id(*games, id);
    TRY(save_custom_games(env_, *games));
    return games;
}

Result<std::vector<std::string>, CustomGameError> custom_game_argv(
    const std::filesystem::path& exe, const CustomLaunchSettings& settings) {
    const std::string extension = lower_extension(exe);
    const bool script = extension == "bat" || extension == "cmd";
    // Tested before the choice between interpreter and wine, so it holds for both ways of running
    // a script. Other programs never pass through the interpreter and may have such characters in
    // their paths.
    if (script && exe.string().find_first_of(kUnsafeScriptCharacters) != std::string::npos)
        return refused(CustomGameError::Kind::UnsafeScript);
    if (script && settings.script_interpreter)
        return std::vector<std::string>{settings.script_interpreter->string(), "/d", "/c",
                                        exe.string()};
    if (!script && !platform::is_windows_program(exe))
        return std::vector<std::string>{exe.string()};
    const std::optional<std::filesystem::path> wine = platform::find_wine();
    if (!wine)
        return refused(CustomGameError::Kind::WineMissing);
    if (!script)
        return std::vector<std::string>{wine->string(), exe.string()};
    return std::vector<std::string>{wine->string(), "cmd", "/d", "/c",
                                    platform::windows_path(exe, *wine)};
}

Status<CustomGameError> launch_custom_game(Env& env, std::int64_t id,
                                           const CustomLaunchSettings& settings) {
    // A list that cannot be read loads as empty here, so the launch then answers NotListed rather
    // than the read error.
    const CustomGames games = load_custom_games(env);
    auto game = std::find_if(games.begin(), games.end(),
                             [id](const CustomGame& entry) { return entry.id == id; });
    if (game == games.end())
        return refused(CustomGameError::Kind::NotListed);
    // The file may have been moved or deleted since it was added, so the check from add is
    // repeated.
    TRY(validate_game_exe(game->exe_path));
    std::error_code error;
    // A bare "game.exe" has an empty parent path; made absolute first, it yields a real folder to
    // start in.
    const std::filesystem::path exe = std::filesystem::absolute(game->exe_path, error);
    if (error)
        return launch_failed(system_text(error.value()));
    auto argv = TRY(custom_game_argv(exe, settings));
    auto started = platform::start_detached(argv, exe.parent_path());
    if (!started)
        return launch_failed(started.error().text());
    return {};
}

}  // namespace kestova
