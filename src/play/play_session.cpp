/*
 * Keeps a running game's play time in a record file that is written at the start, refreshed by a
 * timer and closed at the end. Refresh and finish read the record back from disk under the
 * folder's lock, so the file itself carries the state between steps, and an ended_at found there
 * stops either from changing it again. Finishing also passes a long enough session on to the
 * history.
 */
#include "play/play_session.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "platform/env.h"
#include "play/play_clock.h"
#include "play/play_history.h"
#include "play/play_record.h"
#include "runtime/runtime.h"
#include "util/discard.h"

namespace kestova {
namespace {

// The heartbeat's timer lives as long as its own ticks keep it: the last tick cancels it.
struct Heartbeat {
    std::shared_ptr<PlaytimeFolder> folder;
    std::shared_ptr<const PlayClock> clock;
    std::string id;
    PlayInstant started;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::mutex mutex;
    runtime::Timer timer;
};

// A floor for sped-up development clocks, so a fast clock does not turn into a write storm.
constexpr std::chrono::milliseconds kShortestHeartbeat{100};

// The record's times move forward only; its counted seconds follow the monotonic clock.
void advance(PlayRecord& record, PlayInstant started, const PlayClock& clock) {
    // If the last beat stored 1000 and the wall clock has since stepped back to 940, last_seen
    // stays 1000.
    record.last_seen = std::max(clock.now(), record.last_seen);
    if (record.played_seconds)
        record.played_seconds =
            std::max(clock.played_seconds_since(started), *record.played_seconds);
}

void spawn_play_heartbeat(const PlaySession& session) {
    auto heartbeat = std::make_shared<Heartbeat>();
    heartbeat->folder = session.folder;
    heartbeat->clock = session.clock;
    heartbeat->id = session.record_id;
    heartbeat->started = session.started;
    heartbeat->stop_flag = session.stop_flag;
    // Held while timer is assigned: a tick that runs before that is done waits at its own lock and
    // cannot cancel a timer not yet stored.
    std::lock_guard lock(heartbeat->mutex);
    heartbeat->timer = runtime::Timer::every(
        std::max(heartbeat->clock->real_duration(kHeartbeatPeriod), kShortestHeartbeat),
        [heartbeat] {
            if (refresh_play_record(*heartbeat->folder, *heartbeat->clock, heartbeat->id,
                                    heartbeat->started, *heartbeat->stop_flag))
                return;
            std::lock_guard lock(heartbeat->mutex);
            heartbeat->timer.cancel();
        });
}

}  // namespace

std::optional<PlaySession> begin_play_session(std::shared_ptr<PlaytimeFolder> folder,
                                              std::shared_ptr<const PlayClock> clock,
                                              std::int64_t game_id, std::uint64_t start) {
    auto id = new_record_id();
    if (!id)
        return std::nullopt;
    PlaySession session;
    session.folder = std::move(folder);
    session.clock = std::move(clock);
    const std::uint64_t now = session.clock->now();
    // Starting played_seconds at 0 rather than none is what makes advance count this record by the
    // monotonic clock.
    PlayRecord record{*id, game_id, now, now, std::nullopt, 0};
    {
        std::lock_guard lock(session.folder->lock);
        if (!write_play_record(session.folder->env, record))
            return std::nullopt;
        session.folder->open_here.insert(*id);
    }
    session.record_id = *id;
    session.start = start;
    spawn_play_heartbeat(session);
    return session;
}

bool refresh_play_record(PlaytimeFolder& folder, const PlayClock& clock, const std::string& id,
                         PlayInstant started, const std::atomic<bool>& stop_flag) {
    std::lock_guard lock(folder.lock);
    // Read under the lock, while finish_play_session sets the flag before taking that lock. A tick
    // therefore either completes first, and finish reads its result, or sees the flag and writes
    // nothing, so no beat brings back a closed or deleted record.
    if (stop_flag.load())
        return false;
    auto path = play_record_path(folder.env, id);
    if (!path)
        return false;
    auto record = read_play_record(folder.env, *path);
    if (!record || record->ended_at)
        return false;
    advance(*record, started, clock);
    discard(write_play_record(folder.env, *record), "the next beat retries");
    return true;
}

bool session_open_here(const PlaytimeFolder& folder, std::string_view record_id) {
    return folder.open_here.contains(record_id);
}

void finish_play_session(const PlaySession& session) {
    session.stop_flag->store(true);
    std::lock_guard lock(session.folder->lock);
    // Done before the early returns, so a record that cannot be read still stops counting as open
    // here.
    session.folder->open_here.erase(session.record_id);
    Env& env = session.folder->env;
    auto path = play_record_path(env, session.record_id);
    if (!path)
        return;
    auto record = read_play_record(env, *path);
    if (!record || record->ended_at)
        return;
    advance(*record, session.started, *session.clock);
    record->ended_at = record->last_seen;
    // The counted seconds decide, not the wall times: a record with started_at 1000 and ended_at
    // 4600 but 20 seconds played is deleted.
    if (record_duration(*record) >= kMinimumSessionSeconds) {
        discard(write_play_record(env, *record), "best effort");
        // Works from the record in memory, so a failed write above does not keep the session out
        // of the history.
        append_play_event(env, *record, session.clock->now());
    } else {
        env.remove_leftover(*path);
    }
}

}  // namespace kestova
