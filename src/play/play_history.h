#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "play/play_record.h"
#include "util/json.h"

// history.bin: the finished sessions of the last 30 days, at most 600.
namespace kestova {

inline constexpr std::uint64_t kHistoryDays = 2592000;  // 30 days in seconds
inline constexpr std::size_t kHistoryLimit = 600;
inline constexpr std::uint64_t kMinimumSessionSeconds = 30;
inline constexpr std::uint64_t kMaximumSessionSeconds = 86400;

struct PlayEvent {
    std::string session_id;
    std::int64_t game_id = 0;
    std::uint64_t ended_at = 0;
    std::uint64_t seconds = 0;

    bool operator==(const PlayEvent&) const = default;
};

// {"session_id","game_id","ended_at","seconds"} in that order.
OrderedJson play_event_json(const PlayEvent& event);

// In file order; empty when the file is missing or anything in it is unreadable.
std::vector<PlayEvent> read_play_history(Env& env);
// Drops events older than 30 days before `now`, sorts by ended_at (stable), keeps the newest 600.
void prune_play_history(std::vector<PlayEvent>& events, std::uint64_t now);
// Adds the ended record's event unless it is shorter than 30 seconds or already there.
// The caller holds the folder's lock.
void append_play_event(Env& env, const PlayRecord& record, std::uint64_t now);

}  // namespace kestova
