#include "play/custom_games.h"

#include <limits>

#include "base/data_root.h"
#include "platform/env.h"
#include "platform/owner_only.h"
#include "platform/regular_file.h"
#include "play/texts.h"
#include "util/discard.h"
#include "util/try.h"

namespace kestova {

namespace {

constexpr const char* kFileName = "custom-games.json";
// A hand-made list is a few kilobytes; anything near this is not one.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 20;

bool is_int64(const Json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

// One entry of the file; keys in any order, unknown keys ignored.
Result<CustomGame, std::string> game_from_json(const Json& entry) {
    if (!entry.is_object())
        return fail(std::string("an entry is not an object"));
    CustomGame game;
    auto id = entry.find("id");
    if (id == entry.end() || !is_int64(*id))
        return fail(std::string("an entry's id is not a signed 64-bit integer"));
    game.id = id->get<std::int64_t>();
    for (auto [key, target] : {std::pair{"title", &game.title}, {"exe_path", &game.exe_path}}) {
        auto value = entry.find(key);
        if (value == entry.end() || !value->is_string())
            return fail("an entry's " + std::string(key) + " is missing or not text");
        *target = value->get<std::string>();
    }
    auto cover = entry.find("cover_image");
    if (cover != entry.end() && !cover->is_null()) {
        if (!cover->is_string())
            return fail(std::string("an entry's cover_image is not text"));
        game.cover_image = cover->get<std::string>();
    }
    auto added = entry.find("added_at");
    if (added != entry.end()) {
        if (!added->is_string())
            return fail(std::string("an entry's added_at is not text"));
        game.added_at = added->get<std::string>();
    }
    return game;
}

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

std::optional<std::filesystem::path> custom_games_path() {
    std::optional<std::filesystem::path> folder = install_folder();
    if (!folder)
        return std::nullopt;
    discard(platform::create_owner_only_folders(*folder), "the write reports it");
    return *folder / kFileName;
}

Result<CustomGames, std::string> read_custom_games() {
    const std::optional<std::filesystem::path> path = custom_games_path();
    if (!path)
        return CustomGames{};
    auto text = read_regular_file(*path, kMaxFileBytes);
    if (!text) {
        const RegularFileError& error = text.error();
        if (error.kind != RegularFileError::Kind::Io)
            return fail(std::string(kDamagedListText));
        if (error.io.code == ENOENT)
            return CustomGames{};
        return fail(save_failed_text(with_persian_cause(error.io.code, error.io.text())));
    }
    auto parsed = parse_json_strict(*text);
    if (!parsed)
        return fail(save_failed_text(parsed.error().text()));
    if (!parsed->is_array())
        return fail(save_failed_text("the file does not hold a list"));
    CustomGames games;
    for (const Json& entry : *parsed) {
        auto game = TRY(game_from_json(entry), save_failed_text);
        games.push_back(std::move(game));
    }
    return games;
}

CustomGames load_custom_games() {
    auto games = read_custom_games();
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

std::string save_failed_text(const std::string& err) {
    return std::string(kSaveFailedText) + err;
}

Status<std::string> save_custom_games(const CustomGames& games) {
    const std::optional<std::filesystem::path> path = custom_games_path();
    if (!path)
        return fail(std::string(kNoDataRootText));
    auto written =
        env().write_file_atomic(*path, custom_games_file_text(games), SiblingSuffix::JsonTmp);
    if (!written)
        return fail(
            save_failed_text(with_persian_cause(written.error().code, written.error().text())));
    return {};
}

}  // namespace kestova
