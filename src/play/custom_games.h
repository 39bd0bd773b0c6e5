#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "play/texts.h"
#include "util/io_error.h"
#include "util/json.h"
#include "util/result.h"

// The games the user added by hand, kept in custom-games.json in the install folder.
namespace kestova {

class Env;

struct CustomGame {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> cover_image;
    std::string exe_path;
    std::string added_at;  // decimal Unix seconds; empty when the file had none
};

using CustomGames = std::vector<CustomGame>;

inline constexpr const char* kNoDataRootText = "Local AppData not found";

// Why the list could not be read or saved, or a listed game not started.
struct CustomGameError {
    enum class Kind {
        NoDataRoot,
        DamagedList,    // not a regular file, or larger than 4 MiB
        ReadFailed,     // cause
        Malformed,      // detail: what is wrong with the file's text
        SaveFailed,     // cause
        FileNotFound,   // the game's file
        NotExecutable,  // the game's file has no extension a program has
        NotListed,
        UnsafeScript,  // the script path holds a character the interpreter expands
        WineMissing,
        LaunchFailed,  // detail: the system's text
    };
    Kind kind = Kind::NotListed;
    IoError cause;
    std::string detail;
};

// The Persian answer of a custom-game command.
std::string custom_game_error_text(const CustomGameError& error);

// {install folder}/custom-games.json; the folder is made (0700) on every call, a failure left
// to the read or write that follows. None without a data root.
std::optional<std::filesystem::path> custom_games_path(Env& env);

// The list as stored, or why it cannot be: an unreadable, malformed or damaged file is an error
// (a missing one is the empty list), and the error is what an edit answers, since such a file is
// never overwritten. Only a regular file of at most 4 MiB is read, opened without blocking.
Result<CustomGames, CustomGameError> read_custom_games(Env& env);

// The list; empty whenever read_custom_games fails.
CustomGames load_custom_games(Env& env);

// The file's text: an array of objects, two-space indent, keys in field order, cover_image null
// when absent, [] when empty.
std::string custom_games_file_text(const CustomGames& games);

// The list as the commands answer it: the same objects in compact form.
OrderedJson custom_games_json(const CustomGames& games);

// Writes the whole file through a sibling temp file.
Status<CustomGameError> save_custom_games(Env& env, const CustomGames& games);

}  // namespace kestova
