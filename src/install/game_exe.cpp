/*
 * Finds the program that starts a game, either from a configured relative path or by searching the
 * top level of the game folder. A configured name is split into components, its folders are
 * resolved first, and its last part is matched exactly or by a unique match without letter case.
 * The search keeps the exe files, drops known helpers when something else remains, and succeeds
 * when a single candidate is left. A configured name that fails is an error and does not fall back
 * to the search.
 */
#include "install/game_exe.h"

#include <system_error>

#include "deploy/game_path.h"
#include "install/texts.h"
#include "util/console.h"
#include "util/placeholder.h"
#include "util/utf8.h"

namespace kestova {

namespace {

namespace fs = std::filesystem;

// Searched for anywhere in a lowered file stem, so each word here must be in lower case.
constexpr const char* kHelperWords[] = {
    "unins",        "setup",       "vcredist",          "vc_redist",
    "dxsetup",      "directx",     "dotnetfx",          "oalinst",
    "crashhandler", "crashreport", "unitycrashhandler", "notification_helper",
};

std::string ascii_lower(std::string text) {
    // Only A to Z change. The length stays the same and the bytes of multi-byte UTF-8 characters
    // are untouched, which match_file relies on when it compares sizes first.
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

bool is_existing_file(const fs::path& path) {
    // The error_code form does not throw for a file system error; an entry that cannot be queried
    // counts as not existing. Links are followed, so a link to a folder is refused.
    std::error_code error;
    auto status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

// Text after the last "."; none for a name whose only "." is its first character.
std::optional<std::string> extension_of(const std::string& name) {
    // "game.v2.exe" gives "exe", while ".exe" and "game" give none.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

// The counterpart of extension_of: "game.v2.exe" gives "game.v2", and ".exe" stays whole.
std::string stem_of(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

Failure<GameExeError> not_found(GameExeError::Kind kind, std::string name = {}) {
    return fail(GameExeError{kind, std::move(name)});
}

// Keeps a configured name on one log line and its end visible: a line feed becomes \x0a, quotes
// and backslashes get a backslash, and bytes from 0x80 up pass unchanged.
std::string quoted_for_log(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// The last component by the case rule: the exact name, else the unique ASCII case-insensitive
// match among the folder's files.
std::optional<fs::path> match_file(const fs::path& folder, const std::string& wanted) {
    // The exact name comes first, so where letter case matters "Game.exe" is found even if
    // "GAME.exe" lies beside it.
    if (is_existing_file(folder / wanted))
        return folder / wanted;
    if (!is_valid_utf8(wanted))
        return std::nullopt;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return std::nullopt;
    std::string lowered = ascii_lower(wanted);
    std::optional<fs::path> found;
    int matches = 0;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        std::string name = it->path().filename().string();
        // Lowering keeps the length, so names of another size are ruled out before the costlier
        // checks.
        if (name.size() != wanted.size() || !is_valid_utf8(name) || ascii_lower(name) != lowered)
            continue;
        if (!is_existing_file(it->path()))
            continue;
        found = it->path();
        ++matches;
    }
    // With "Game.exe" and "GAME.exe" in the folder, a wanted "game.exe" has two matches and none
    // is chosen, since either could be the wrong one.
    if (matches != 1)
        return std::nullopt;
    return found;
}

Result<fs::path, GameExeError> find_configured(const Env& env, const fs::path& game_folder,
                                               const std::string& name) {
    auto components = plain_components(name);
    // A colon is refused as well, since on Windows it can name a drive or an alternate data
    // stream.
    if (!components || name.find(':') != std::string::npos) {
        console_err("[launch] refusing configured executable path " + quoted_for_log(name));
        return not_found(GameExeError::Kind::NameRefused);
    }
    // For "bin/game.exe" the folders are just "bin", and "game.exe" is left for match_file. A bare
    // file name is looked up directly in the game folder.
    std::vector<std::string> folders(components->begin(), components->end() - 1);
    fs::path parent = folders.empty() ? game_folder : resolve_case(env, game_folder, folders);
    if (auto found = match_file(parent, components->back()))
        return *found;
    return not_found(GameExeError::Kind::NotFound, name);
}

}  // namespace

bool is_helper_executable(const fs::path& path) {
    if (!path.has_filename())
        return false;
    std::string stem = stem_of(path.filename().string());
    if (!is_valid_utf8(stem))
        return false;
    stem = ascii_lower(stem);
    // A word counts anywhere in the stem, so "unins000" and "GameSetup" are both helpers.
    for (const char* word : kHelperWords) {
        if (stem.find(word) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<fs::path> collect_executables(const std::vector<fs::path>& listing) {
    std::vector<fs::path> kept;
    for (const auto& path : listing) {
        auto extension = extension_of(path.filename().string());
        if (!extension || ascii_lower(*extension) != "exe")
            continue;
        if (is_existing_file(path))
            kept.push_back(path);
    }
    return kept;
}

std::string game_exe_error_text(const GameExeError& error) {
    using Kind = GameExeError::Kind;
    switch (error.kind) {
        case Kind::NameRefused:
            return kExeNameRefusedText;
        case Kind::NotFound:
            return fill_placeholders(kExeNotFoundText, {error.name});
        case Kind::FolderUnreadable:
            return kGameFolderUnreadableText;
        case Kind::NoExecutable:
            return kNoExecutableText;
        case Kind::SeveralExecutables:
            return kSeveralExecutablesText;
    }
    return kNoExecutableText;
}

Result<fs::path, GameExeError> find_game_executable(const Env& env, const fs::path& game_folder,
                                                    const std::optional<std::string>& configured) {
    if (configured) {
        std::string name(trim_unicode_whitespace(*configured));
        // A name that is blank after trimming is treated like no name and leads to the search.
        if (!name.empty())
            return find_configured(env, game_folder, name);
    }
    std::error_code error;
    fs::directory_iterator it(game_folder, error);
    if (error)
        return not_found(GameExeError::Kind::FolderUnreadable);
    std::vector<fs::path> listing;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        listing.push_back(it->path());
    }
    auto candidates = collect_executables(listing);
    std::vector<fs::path> games;
    for (const auto& path : candidates) {
        if (!is_helper_executable(path))
            games.push_back(path);
    }
    // Helpers are dropped only when another program remains: "game.exe" beside "unins000.exe"
    // gives "game.exe", but a folder whose one program is "setup.exe" gives that file.
    if (!games.empty())
        candidates = std::move(games);
    if (candidates.empty())
        return not_found(GameExeError::Kind::NoExecutable);
    if (candidates.size() > 1)
        return not_found(GameExeError::Kind::SeveralExecutables);
    return candidates.front();
}

}  // namespace kestova
