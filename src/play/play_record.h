#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// One play session's record file in the playtime folder: which game ran, when it started and
// when the launcher last saw it running.
namespace kestova {

class Env;

struct PlayRecord {
    std::string id;  // 32 hexadecimal digits
    std::int64_t game_id = 0;
    std::uint64_t started_at = 0;
    std::uint64_t last_seen = 0;
    std::optional<std::uint64_t> ended_at;  // none while the session is open
    // Seconds the game ran, counted on the monotonic clock; none in records of older launchers.
    std::optional<std::uint64_t> played_seconds;

    bool operator==(const PlayRecord&) const = default;
};

// The playtime folder of one run, built once by the play module.
struct PlaytimeFolder {
    explicit PlaytimeFolder(Env& env) : env(env) {}

    // Where the folder and its files are.
    Env& env;
    // The one lock over the folder: held for every record write, close, history append, scan and
    // flush step, never across a server request.
    std::mutex lock;
    // The records of the sessions this process has open; guarded by `lock`.
    std::set<std::string, std::less<>> open_here;
    // Held across the requests of one upload, so two uploads never send the same record.
    std::mutex upload;
};

// {data folder}/playtime, created owner-only with its parents; none without a data root or when
// it cannot be made.
std::optional<std::filesystem::path> playtime_dir(Env& env);

// Exactly 32 characters of 0-9, a-f, A-F.
bool valid_record_id(std::string_view id);
// 16 bytes from the secure generator as 32 lower-case hex digits; none when it fails.
std::optional<std::string> new_record_id();

// {playtime}/{id}.bin; none for an invalid id or no folder.
std::optional<std::filesystem::path> play_record_path(Env& env, std::string_view id);

// The compact JSON of the record, keys in declared order, an open record's ended_at null,
// played_seconds only when known.
std::string play_record_json(const PlayRecord& record);
std::optional<PlayRecord> parse_play_record(std::string_view bytes);

// None when missing or unreadable.
std::optional<PlayRecord> read_play_record(const Env& env, const std::filesystem::path& path);
// Through the ".tmp" sibling; true when the record file now holds the record.
bool write_play_record(Env& env, const PlayRecord& record);

// Seconds the record covers: played_seconds when known, else ended_at (or last_seen) minus
// started_at, 0 when negative.
std::uint64_t record_duration(const PlayRecord& record);

}  // namespace kestova
