#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "play/play_clock.h"
#include "play/play_record.h"

// The open play record of a running game, refreshed by a heartbeat every 60 seconds of the
// play clock and closed when the game ends. Its length is counted on the monotonic clock, so a
// step of the wall clock moves its times but not its seconds.
namespace kestova {

inline constexpr std::chrono::seconds kHeartbeatPeriod{60};

struct PlaySession {
    std::string record_id;
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t start = 0;  // the start of the game that opened it
    PlayInstant started = play_instant();
    std::shared_ptr<const PlayClock> clock = std::make_shared<const PlayClock>();
    std::shared_ptr<PlaytimeFolder> folder;
};

// Writes the first record and starts its heartbeat; none when the record cannot be written.
std::optional<PlaySession> begin_play_session(std::shared_ptr<PlaytimeFolder> folder,
                                              std::shared_ptr<const PlayClock> clock,
                                              std::int64_t game_id, std::uint64_t start);

// Stops the heartbeat and closes the record: kept with ended_at and added to the history when it
// covers 30 seconds or more, deleted otherwise. A second call writes nothing. last_seen and
// ended_at never go back; a record that counts its seconds gets those played since `started`.
void finish_play_session(const PlaySession& session);

// Whether `record_id` is the open record of a game this process runs: its heartbeat keeps it on
// the monotonic clock, so no step of the wall clock makes it stale. The caller holds the
// folder's lock.
bool session_open_here(const PlaytimeFolder& folder, std::string_view record_id);

// One heartbeat tick: moves last_seen of an open record forward (never back) and, when the record
// counts its seconds, sets them to those played since `started`. False when the heartbeat should
// end (stopped, or the record is gone, unreadable or ended); a failed write is kept going.
bool refresh_play_record(PlaytimeFolder& folder, const PlayClock& clock, const std::string& id,
                         PlayInstant started, const std::atomic<bool>& stop_flag);

}  // namespace kestova
