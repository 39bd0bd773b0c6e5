#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "play/play_clock.h"
#include "play/play_record.h"
#include "util/json.h"

// The ended play records are the outbox of play time: sent in batches of 50, deleted once the
// server took or refused them.
namespace kestova {

class ApiClient;

inline constexpr std::size_t kUploadBatch = 50;
inline constexpr std::size_t kKeptRecords = 200;
inline constexpr std::uint64_t kStaleSeconds = 180;

struct ScanEntry {
    std::filesystem::path path;
    PlayRecord record;
};

// The readable records of the playtime folder by started_at (stable); unreadable ".bin" files
// other than history.bin and every ".tmp" file are deleted. The caller holds the folder's lock.
std::vector<ScanEntry> list_play_records(Env& env);

// {"endedAt","gameId","seconds","sessionId"}.
Json upload_item(const PlayRecord& ended);

// Sends the ended records, one upload at a time across the process; the count the server took.
std::uint64_t upload_play_sessions(PlaytimeFolder& folder, ApiClient& api);

// Bounds the folder to 200 records, closes records not seen for 180 seconds (never one of a game
// this process runs), then uploads.
std::uint64_t playtime_flush(PlaytimeFolder& folder, const PlayClock& clock, ApiClient& api);

// The history events of one game, oldest first.
OrderedJson playtime_history(PlaytimeFolder& folder, const PlayClock& clock, std::int64_t game_id);

}  // namespace kestova
