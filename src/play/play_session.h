#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The open play record of a running game, refreshed by a heartbeat every 60 seconds of the
// play clock and closed when the game ends.
namespace kestova {

inline constexpr std::chrono::seconds kHeartbeatPeriod{60};

struct PlaySession {
    std::string record_id;
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t start = 0;  // the start of the game that opened it
};

// Writes the first record and starts its heartbeat; none when the record cannot be written.
std::optional<PlaySession> begin_play_session(std::int64_t game_id, std::uint64_t start);

// Stops the heartbeat and closes the record: kept with ended_at and added to the history when it
// covers 30 seconds or more, deleted otherwise. A second call writes nothing.
void finish_play_session(const PlaySession& session);

// One heartbeat tick: refreshes last_seen of an open record. False when the heartbeat should
// end (stopped, or the record is gone, unreadable or ended); a failed write is kept going.
bool refresh_play_record(const std::string& id, const std::atomic<bool>& stop_flag);

}  // namespace kestova
