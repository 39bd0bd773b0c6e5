/*
 * Turns the play records on disk into server uploads and answers the play history of one game. A
 * flush works in two steps: under the folder's lock it trims the oldest records and then closes or
 * drops the stale open ones, and after that the upload sends whatever has an end time by then. The
 * upload mutex is taken before the folder lock and held across the requests. The folder lock
 * covers just the scan and the deletions, so a slow server does not hold up code that needs the
 * folder.
 */
#include "play/play_upload.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "api/api_client.h"
#include "platform/env.h"
#include "play/play_clock.h"
#include "play/play_history.h"
#include "play/play_session.h"
#include "util/discard.h"

namespace kestova {
namespace {

// The text after the last dot: "7.bin" gives "bin" and "a." gives an empty string. A name whose
// single dot comes first, such as ".tmp", has no extension, so the scan leaves that file alone.
std::optional<std::string> extension_of(const std::string& name) {
    if (name == "..")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace

std::vector<ScanEntry> list_play_records(Env& env) {
    std::vector<ScanEntry> entries;
    auto folder = playtime_dir(env);
    if (!folder)
        return entries;
    std::error_code error;
    // The error_code overloads keep a failing directory read from throwing; entries gathered
    // before the failure are still sorted and returned.
    std::filesystem::directory_iterator it(*folder, error);
    if (error)
        return entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        const auto extension = extension_of(name);
        if (extension == "bin") {
            // The history shares the records' folder and extension. Without this skip it would be
            // read as a play record and deleted if that failed.
            if (name == "history.bin")
                continue;
            if (auto record = read_play_record(env, path))
                entries.push_back(ScanEntry{path, std::move(*record)});
            else
                env.remove_leftover(path);
        } else if (extension == "tmp") {
            // Every write holds the folder lock, so a ".tmp" seen here is a leftover.
            env.remove_leftover(path);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const ScanEntry& a, const ScanEntry& b) {
        return a.record.started_at < b.record.started_at;
    });
    return entries;
}

Json upload_item(const PlayRecord& ended) {
    Json item = Json::object();
    item["gameId"] = ended.game_id;
    item["sessionId"] = ended.id;
    item["seconds"] = std::min(record_duration(ended), kMaximumSessionSeconds);
    item["endedAt"] = ended.ended_at.value_or(0);
    return item;
}

std::uint64_t upload_play_sessions(PlaytimeFolder& folder, ApiClient& api) {
    // Held for the whole call, so two uploads cannot scan the same records and send them twice.
    std::lock_guard upload(folder.upload);
    std::vector<ScanEntry> ended;
    {
        std::lock_guard lock(folder.lock);
        for (ScanEntry& entry : list_play_records(folder.env)) {
            if (entry.record.ended_at)
                ended.push_back(std::move(entry));
        }
    }
    std::uint64_t total = 0;
    // With 120 ended records the batches are 0-49, 50-99 and 100-119; the min() trims the last
    // one.
    for (std::size_t at = 0; at < ended.size(); at += kUploadBatch) {
        const std::size_t end = std::min(ended.size(), at + kUploadBatch);
        Json items = Json::array();
        for (std::size_t i = at; i < end; ++i)
            items.push_back(upload_item(ended[i].record));
        auto sent = api_request(api, "POST", "/api/launcher/playtime", Json{{"sessions", items}});
        // A batch refused with 400 or 403 is deleted like an accepted one but not counted. Any
        // other failure ends the loop and leaves this batch and the later ones on disk for the
        // next call.
        const bool refused =
            !sent && (sent.error().is_server_status(400) || sent.error().is_server_status(403));
        if (!sent && !refused)
            break;
        {
            std::lock_guard lock(folder.lock);
            for (std::size_t i = at; i < end; ++i)
                folder.env.remove_leftover(ended[i].path);
        }
        if (sent)
            total += end - at;
    }
    return total;
}

std::uint64_t playtime_flush(PlaytimeFolder& folder, const PlayClock& clock, ApiClient& api) {
    {
        std::lock_guard lock(folder.lock);
        const std::uint64_t now = clock.now();
        // The subtraction is unsigned and would wrap for a clock below 180, hence the 0. With now
        // at 1000 the cutoff is 820: an open record last seen at 820 is stale, one seen at 821 is
        // not.
        const std::uint64_t cutoff = now > kStaleSeconds ? now - kStaleSeconds : 0;
        std::vector<ScanEntry> entries = list_play_records(folder.env);
        std::size_t first = 0;
        if (entries.size() > kKeptRecords) {
            // The list is sorted oldest first, so the front is what goes. With 203 records first
            // is 3: entries 0 to 2 are deleted, ended or open, and the loop below starts at 3.
            first = entries.size() - kKeptRecords;
            for (std::size_t i = 0; i < first; ++i)
                folder.env.remove_leftover(entries[i].path);
        }
        for (std::size_t i = first; i < entries.size(); ++i) {
            PlayRecord& record = entries[i].record;
            // A wall-clock step (a machine woken from sleep) ages the record of a game that runs
            // here; only records no running game keeps are judged by their wall-clock times.
            if (record.ended_at || record.last_seen > cutoff ||
                session_open_here(folder, record.id))
                continue;
            // The last sighting becomes the end, so the gap between it and now does not count as
            // play time.
            record.ended_at = record.last_seen;
            if (record_duration(record) >= kMinimumSessionSeconds) {
                discard(write_play_record(folder.env, record), "best effort");
                append_play_event(folder.env, record, now);
            } else {
                folder.env.remove_leftover(entries[i].path);
            }
        }
    }
    return upload_play_sessions(folder, api);
}

OrderedJson playtime_history(PlaytimeFolder& folder, const PlayClock& clock, std::int64_t game_id) {
    std::vector<PlayEvent> events;
    {
        std::lock_guard lock(folder.lock);
        events = read_play_history(folder.env);
    }
    // Pruning works on the copy in memory, after the lock is released; nothing is written back
    // here.
    prune_play_history(events, clock.now());
    OrderedJson list = OrderedJson::array();
    for (const PlayEvent& event : events) {
        if (event.game_id == game_id)
            list.push_back(play_event_json(event));
    }
    return list;
}

}  // namespace kestova
