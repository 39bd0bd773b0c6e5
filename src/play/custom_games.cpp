/*
 * Keeps the user's own list of games as a JSON array in one file and words the errors for the
 * user. A read passes from the size-limited file through strict parsing to a check of each entry,
 * and one bad entry fails the whole read. A save turns the whole list into text and replaces the
 * file atomically. Both take the path from custom_games_path, and nothing is cached between calls.
 */
#include "play/custom_games.h"

#include <limits>

#include "base/data_root.h"
#include "platform/env.h"
#include "platform/owner_only.h"
#include "platform/regular_file.h"
#include "platform/wine.h"
#include "play/texts.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova {

namespace {

constexpr const char* kFileName = "custom-games.json";
// A hand-made list is a few kilobytes; anything near this is not one.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 20;

// An unsigned value needs its own check because converting one above 9223372036854775807 to int64
// would not keep its value. Numbers with a fraction or exponent are not integers here and are
// refused.
bool is_int64(const Json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

Failure<CustomGameError> failed(CustomGameError::Kind kind, IoError cause = {}) {
    return fail(CustomGameError{kind, std::move(cause), {}});
}

Failure<CustomGameError> malformed(std::string detail) {
    return fail(CustomGameError{CustomGameError::Kind::Malformed, {}, std::move(detail)});
}

// One entry of the file; keys in any order, unknown keys ignored.
Result<CustomGame, CustomGameError> game_from_json(const Json& entry) {
    if (!entry.is_object())
        return malformed("an entry is not an object");
    CustomGame game;
    auto id = entry.find("id");
    if (id == entry.end() || !is_int64(*id))
        return malformed("an entry's id is not a signed 64-bit integer");
    game.id = id->get<std::int64_t>();
    // Both keys are required, but an empty string passes.
    for (auto [key, target] : {std::pair{"title", &game.title}, {"exe_path", &game.exe_path}}) {
        auto value = entry.find(key);
        if (value == entry.end() || !value->is_string())
            return malformed("an entry's " + std::string(key) + " is missing or not text");
        *target = value->get<std::string>();
    }
    auto cover = entry.find("cover_image");
    // A missing key and null both mean no cover; null has to be accepted because game_json writes
    // it for a game without one.
    if (cover != entry.end() && !cover->is_null()) {
        if (!cover->is_string())
            return malformed("an entry's cover_image is not text");
        game.cover_image = cover->get<std::string>();
    }
    auto added = entry.find("added_at");
    // Unlike the cover, a null here is an error; only a missing key leaves the field at its
    // default.
    if (added != entry.end()) {
        if (!added->is_string())
            return malformed("an entry's added_at is not text");
        game.added_at = added->get<std::string>();
    }
    return game;
}

// Keys appear in the file in the order they are set here. Only these five are written, so an
// unknown key that was ignored on reading is gone after the next save.
OrderedJson game_json(const CustomGame& game) {
    OrderedJson object = OrderedJson::object();
    object["id"] = game.id;
    object["title"] = game.title;
    object["cover_image"] = game.cover_image ? OrderedJson(*game.cover_image) : OrderedJson();
    object["exe_path"] = game.exe_path;
    object["added_at"] = game.added_at;
    return object;
}

}  // namespace

// Creates the folder as a side effect, for a read as well as for a save. None when install_folder
// gives no folder.
std::optional<std::filesystem::path> custom_games_path(Env& env) {
    std::optional<std::filesystem::path> folder = install_folder(env);
    if (!folder)
        return std::nullopt;
    discard(platform::create_owner_only_folders(env, *folder), "the write reports it");
    return *folder / kFileName;
}

Result<CustomGames, CustomGameError> read_custom_games(Env& env) {
    const std::optional<std::filesystem::path> path = custom_games_path(env);
    // Without a data folder a read answers an empty list, while save_custom_games reports
    // NoDataRoot.
    if (!path)
        return CustomGames{};
    auto text = read_regular_file(*path, kMaxFileBytes);
    if (!text) {
        const RegularFileError& error = text.error();
        // Something other than a regular file, or one over the size limit, counts as a damaged
        // list and not as a failed read.
        if (error.kind != RegularFileError::Kind::Io)
            return failed(CustomGameError::Kind::DamagedList);
        // No file yet is the normal state before the first save.
        if (error.io.code == ENOENT)
            return CustomGames{};
        return failed(CustomGameError::Kind::ReadFailed, error.io);
    }
    auto parsed = parse_json_strict(*text);
    if (!parsed)
        return malformed(parsed.error().text());
    if (!parsed->is_array())
        return malformed("the file does not hold a list");
    CustomGames games;
    for (const Json& entry : *parsed) {
        // TRY leaves the function with the entry's error, so the games gathered so far are dropped
        // and no partial list gets out.
        auto game = TRY(game_from_json(entry));
        games.push_back(std::move(game));
    }
    return games;
}

// Every error looks like an empty list here. A caller that means to save the list back needs
// read_custom_games, or it would replace a file that merely could not be read.
CustomGames load_custom_games(Env& env) {
    auto games = read_custom_games(env);
    return games ? std::move(*games) : CustomGames{};
}

OrderedJson custom_games_json(const CustomGames& games) {
    OrderedJson list = OrderedJson::array();
    for (const CustomGame& game : games)
        list.push_back(game_json(game));
    return list;
}

std::string custom_games_file_text(const CustomGames& games) {
    return dump_pretty(custom_games_json(games), 2);
}

Status<CustomGameError> save_custom_games(Env& env, const CustomGames& games) {
    const std::optional<std::filesystem::path> path = custom_games_path(env);
    if (!path)
        return failed(CustomGameError::Kind::NoDataRoot);
    // The new text takes the file's place as a whole, so a failed save does not leave a
    // half-written list at `path`.
    auto written =
        env.write_file_atomic(*path, custom_games_file_text(games), SiblingSuffix::JsonTmp);
    if (!written)
        return failed(CustomGameError::Kind::SaveFailed, written.error());
    return {};
}

std::string custom_game_error_text(const CustomGameError& error) {
    using Kind = CustomGameError::Kind;
    const std::string save_failed = kSaveFailedText;
    const std::string launch_failed = kLaunchFailedText;
    switch (error.kind) {
        case Kind::NoDataRoot:
            return kNoDataRootText;
        case Kind::DamagedList:
            return kDamagedListText;
        case Kind::ReadFailed:
        case Kind::SaveFailed:
            // The cause carries the errno, which selects the wording, and the system's own text.
            return save_failed + with_persian_cause(error.cause.code, error.cause.text());
        case Kind::Malformed:
            return save_failed + error.detail;
        case Kind::FileNotFound:
            return kFileNotFoundText;
        case Kind::NotExecutable:
            return kNotExecutableText;
        case Kind::NotListed:
            return kNotListedText;
        case Kind::UnsafeScript:
            return launch_failed + "unsafe character in script path";
        case Kind::WineMissing:
            return platform::kWineMissingText;
        case Kind::LaunchFailed:
            return launch_failed + error.detail;
    }
    // Reached only by a value outside the cases above. Without a default label the compiler can
    // warn when a new kind has no case.
    return kNotListedText;
}

}  // namespace kestova
