/*
 * Reads and writes one play session as one small JSON file named after its id in the playtime
 * folder. Writing builds the path from the id, turns the record into JSON and replaces the file
 * atomically; reading takes a path and undoes those steps, falling back to plain JSON when the
 * bytes do not unprotect. No locking happens here, so callers that read, change and write back a
 * record must hold the folder's lock throughout.
 */
#include "play/play_record.h"

#include <openssl/rand.h>

#include <system_error>

#include "base/data_file.h"
#include "base/data_root.h"
#include "base/protection.h"
#include "platform/env.h"
#include "util/json.h"

namespace kestova {

namespace {

// One session's few numbers; anything larger is damaged.
constexpr std::uint64_t kMaxPlayRecordBytes = 65536;

}  // namespace

std::optional<std::filesystem::path> playtime_dir(Env& env) {
    auto data = data_folder(env);
    if (!data)
        return std::nullopt;
    auto folder = *data / "playtime";
    if (!create_private_folder(env, folder))
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

bool valid_record_id(std::string_view id) {
    if (id.size() != 32)
        return false;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

std::optional<std::string> new_record_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    // The high four bits go first: byte 0xAF gives 10 and 15, so 'a' then 'f', and 16 bytes fill
    // the 32 digits valid_record_id asks for.
    for (unsigned char b : bytes) {
        id.push_back(kDigits[b >> 4]);
        id.push_back(kDigits[b & 15]);
    }
    return id;
}

std::optional<std::filesystem::path> play_record_path(Env& env, std::string_view id) {
    // Checked before the id becomes part of a file name: hexadecimal digits hold no separators or
    // dots, so the result stays directly inside the folder.
    if (!valid_record_id(id))
        return std::nullopt;
    auto folder = playtime_dir(env);
    if (!folder)
        return std::nullopt;
    return *folder / (std::string(id) + ".bin");
}

std::string play_record_json(const PlayRecord& record) {
    OrderedJson json = OrderedJson::object();
    json["id"] = record.id;
    json["game_id"] = record.game_id;
    json["started_at"] = record.started_at;
    json["last_seen"] = record.last_seen;
    json["ended_at"] = record.ended_at ? OrderedJson(*record.ended_at) : OrderedJson(nullptr);
    if (record.played_seconds)
        json["played_seconds"] = *record.played_seconds;
    return dump_compact(json);
}

std::optional<PlayRecord> parse_play_record(std::string_view bytes) {
    auto parsed = parse_json_strict(bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& json = *parsed;
    auto field = [&json](const char* key) { return json.find(key); };
    auto id = field("id");
    auto game = field("game_id");
    auto started = field("started_at");
    auto seen = field("last_seen");
    if (id == json.end() || !id->is_string() || game == json.end() || !game->is_number_integer() ||
        started == json.end() || !started->is_number_unsigned() || seen == json.end() ||
        !seen->is_number_unsigned())
        return std::nullopt;
    PlayRecord record;
    record.id = id->get<std::string>();
    record.game_id = game->get<std::int64_t>();
    record.started_at = started->get<std::uint64_t>();
    record.last_seen = seen->get<std::uint64_t>();
    if (auto ended = field("ended_at"); ended != json.end() && !ended->is_null()) {
        // A missing or null ended_at means an open session; any other type refuses the record,
        // since dropping the value would make an ended session look open.
        if (!ended->is_number_unsigned())
            return std::nullopt;
        record.ended_at = ended->get<std::uint64_t>();
    }
    // Anything but a count there reads as a record without it, as older launchers read it.
    if (auto played = field("played_seconds"); played != json.end() && played->is_number_unsigned())
        record.played_seconds = played->get<std::uint64_t>();
    // Checked here as well as in play_record_path, because a record read by path brings its id
    // from the file's content, and write_play_record builds its path from that id.
    if (!valid_record_id(record.id) || record.game_id <= 0)
        return std::nullopt;
    return record;
}

std::optional<PlayRecord> read_play_record(const Env& env, const std::filesystem::path& path) {
    auto bytes = read_data_file(path, kMaxPlayRecordBytes);
    if (!bytes)
        return std::nullopt;
    if (auto plain = unprotect(env, *bytes))
        return parse_play_record(*plain);
    return parse_play_record(*bytes);
}

bool write_play_record(Env& env, const PlayRecord& record) {
    auto path = play_record_path(env, record.id);
    if (!path)
        return false;
    std::string json = play_record_json(record);
    auto wrapped = protect(env, json);
    return env.write_file_atomic(*path, wrapped ? *wrapped : json, SiblingSuffix::Tmp).ok();
}

// A played_seconds of 0 counts as known and is returned as it is. Without the field, started_at
// 1000 and last_seen 1090 give 90 for an open record, and an end of 900 gives 0 instead of
// wrapping around.
std::uint64_t record_duration(const PlayRecord& record) {
    if (record.played_seconds)
        return *record.played_seconds;
    const std::uint64_t end = record.ended_at.value_or(record.last_seen);
    return end > record.started_at ? end - record.started_at : 0;
}

}  // namespace kestova
