/*
 * Stores finished play sessions as one JSON array in history.bin, passed through protect when that
 * works and written as plain JSON when it does not. An append is a full read, add, prune and
 * atomic rewrite of the file, which is why it depends on the lock its caller holds. Reading
 * reports no errors: a folder, file or content that cannot be used gives an empty list.
 */
#include "play/play_history.h"

#include <algorithm>

#include "base/data_file.h"
#include "base/protection.h"
#include "platform/env.h"
#include "util/discard.h"

namespace kestova {
namespace {

// 600 events of about a hundred bytes; anything larger is damaged.
constexpr std::uint64_t kMaxHistoryBytes = std::uint64_t{4} << 20;

std::optional<std::vector<PlayEvent>> parse_history(std::string_view bytes) {
    auto parsed = parse_json_strict(bytes);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    std::vector<PlayEvent> events;
    for (const Json& item : *parsed) {
        if (!item.is_object())
            return std::nullopt;
        auto session = item.find("session_id");
        auto game = item.find("game_id");
        auto ended = item.find("ended_at");
        auto seconds = item.find("seconds");
        // Each end() test stands before the read through that iterator. The times must be unsigned
        // integers, so -5 or 1.5 is refused, while game_id may carry a sign.
        if (session == item.end() || !session->is_string() || game == item.end() ||
            !game->is_number_integer() || ended == item.end() || !ended->is_number_unsigned() ||
            seconds == item.end() || !seconds->is_number_unsigned())
            return std::nullopt;
        events.push_back(PlayEvent{session->get<std::string>(), game->get<std::int64_t>(),
                                   ended->get<std::uint64_t>(), seconds->get<std::uint64_t>()});
    }
    return events;
}

}  // namespace

OrderedJson play_event_json(const PlayEvent& event) {
    OrderedJson json = OrderedJson::object();
    json["session_id"] = event.session_id;
    json["game_id"] = event.game_id;
    json["ended_at"] = event.ended_at;
    json["seconds"] = event.seconds;
    return json;
}

std::vector<PlayEvent> read_play_history(Env& env) {
    auto folder = playtime_dir(env);
    if (!folder)
        return {};
    auto bytes = read_data_file(*folder / "history.bin", kMaxHistoryBytes);
    if (!bytes)
        return {};
    std::optional<std::vector<PlayEvent>> events;
    // Bytes that do not unprotect are tried as plain JSON, the form append_play_event writes when
    // protect fails.
    if (auto plain = unprotect(env, *bytes))
        events = parse_history(*plain);
    else
        events = parse_history(*bytes);
    return events ? std::move(*events) : std::vector<PlayEvent>{};
}

void prune_play_history(std::vector<PlayEvent>& events, std::uint64_t now) {
    // The comparison keeps the unsigned subtraction from wrapping: now = 1000 gives cutoff 0 and
    // drops nothing, now = 2592100 gives 100, and an event that ended at exactly 100 stays.
    const std::uint64_t cutoff = now > kHistoryDays ? now - kHistoryDays : 0;
    std::erase_if(events, [cutoff](const PlayEvent& e) { return e.ended_at < cutoff; });
    std::stable_sort(events.begin(), events.end(), [](const PlayEvent& a, const PlayEvent& b) {
        return a.ended_at < b.ended_at;
    });
    // The oldest events are at the front after the sort, so 605 events lose the first 5. Without
    // the size test, a shorter list would put end minus 600 before begin.
    if (events.size() > kHistoryLimit)
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
}

void append_play_event(Env& env, const PlayRecord& record, std::uint64_t now) {
    if (!record.ended_at)
        return;
    const std::uint64_t duration = record_duration(record);
    if (duration < kMinimumSessionSeconds)
        return;
    std::vector<PlayEvent> events = read_play_history(env);
    // A session id already in the list ends the call before any write, so repeating an append
    // changes nothing.
    for (const PlayEvent& event : events) {
        if (event.session_id == record.id)
            return;
    }
    // The cap applies to the stored value: 100000 seconds become 86400.
    events.push_back(PlayEvent{record.id, record.game_id, *record.ended_at,
                               std::min(duration, kMaximumSessionSeconds)});
    prune_play_history(events, now);
    auto folder = playtime_dir(env);
    if (!folder)
        return;
    OrderedJson list = OrderedJson::array();
    for (const PlayEvent& event : events)
        list.push_back(play_event_json(event));
    std::string json = dump_compact(list);
    auto wrapped = protect(env, json);
    discard(env.write_file_atomic(*folder / "history.bin", wrapped ? *wrapped : json,
                                  SiblingSuffix::Tmp),
            "best effort");
}

}  // namespace kestova
