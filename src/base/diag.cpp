/*
 * Turns diagnostic events into console lines and JSON and keeps them in two bounded rings that
 * share one mutex. The record_event helpers build an event, directly or through one another, and
 * end in DiagLog::record, which prints it and then hands it to push_event once for each ring.
 * push_event folds quick repeats into the newest entry, so a burst of one message takes one slot.
 * The rings drift apart over time, as take_outbox drains one and clear_recent empties the other.
 */
#include "base/diag.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "util/clock.h"
#include "util/console.h"
#include "util/utf8.h"

namespace kestova {
namespace {

constexpr std::uint64_t kCoalesceWindowSeconds = 60;
constexpr std::size_t kMessageLimitBytes = 400;

}  // namespace

const char* severity_name(Severity severity) {
    switch (severity) {
        case Severity::info:
            return "info";
        case Severity::warning:
            return "warning";
        case Severity::error:
            return "error";
        case Severity::critical:
            return "critical";
    }
    return "info";
}

const char* event_kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::client_started:
            return "client_started";
        case EventKind::deploy_failed:
            return "deploy_failed";
        case EventKind::restore_failed:
            return "restore_failed";
        case EventKind::launch_failed:
            return "launch_failed";
        case EventKind::recovery_ran:
            return "recovery_ran";
        case EventKind::vault_repaired:
            return "vault_repaired";
        case EventKind::throttle_tripped:
            return "throttle_tripped";
        case EventKind::patch_installed:
            return "patch_installed";
        case EventKind::patch_removed:
            return "patch_removed";
        case EventKind::script_install:
            return "script_install";
    }
    return "client_started";
}

Severity default_severity(EventKind kind) {
    switch (kind) {
        case EventKind::deploy_failed:
        case EventKind::restore_failed:
        case EventKind::launch_failed:
            return Severity::error;
        case EventKind::vault_repaired:
        case EventKind::throttle_tripped:
            return Severity::warning;
        case EventKind::client_started:
        case EventKind::recovery_ran:
        case EventKind::patch_installed:
        case EventKind::patch_removed:
        case EventKind::script_install:
            return Severity::info;
    }
    return Severity::info;
}

std::string format_event_line(const ClientEvent& event) {
    std::string line = "[";
    line += severity_name(event.severity);
    line += "] ";
    line += event_kind_name(event.kind);
    line += " \u2014 ";
    line += event.message;
    if (event.repeats >= 2) {
        line += " (x" + std::to_string(event.repeats) + ")";
    }
    if (!event.context.is_null()) {
        line += ' ';
        line += dump_compact(event.context);
    }
    return line;
}

Json event_json(const ClientEvent& event) {
    Json json = Json::object();
    json["at"] = event.at;
    // Written even when null, while the text line leaves a null context out.
    json["context"] = event.context;
    json["event"] = event_kind_name(event.kind);
    json["message"] = event.message;
    json["repeats"] = event.repeats;
    json["severity"] = severity_name(event.severity);
    return json;
}

// Only the newest entry can absorb a repeat, so A, B, A gives three entries. Severity and context
// are not compared: the entry keeps those of its first event and drops the later ones.
void push_event(std::deque<ClientEvent>& ring, ClientEvent event, std::size_t capacity,
                std::uint64_t now) {
    if (!ring.empty()) {
        ClientEvent& newest = ring.back();
        // A clock set back gives age 0 instead of a wrapped, huge number: newest at 1000 and now
        // 990 still folds.
        std::uint64_t age = now > newest.at ? now - newest.at : 0;
        if (newest.kind == event.kind && newest.message == event.message &&
            age <= kCoalesceWindowSeconds) {
            if (newest.repeats < std::numeric_limits<std::uint32_t>::max()) {
                ++newest.repeats;
            }
            // The window slides with each repeat: events at 0, 50 and 100 seconds end as one entry
            // with 3 repeats.
            newest.at = now;
            return;
        }
    }
    // With capacity 0 the loop below would go on to pop an empty deque, which is undefined.
    if (capacity == 0) {
        return;
    }
    // A loop, as the ring may hold more than the capacity given now. At 300 of 300 it drops one,
    // and the push brings the ring back to 300.
    while (ring.size() >= capacity) {
        ring.pop_front();
    }
    ring.push_back(std::move(event));
}

void DiagLog::record(const ClientEvent& event) {
    // Printed before the lock: the console shows every occurrence, never a repeat count.
    console_err("[diag] " + format_event_line(event));
    std::lock_guard lock(mutex_);
    push_event(recent_, event, kRecentCapacity, event.at);
    // Each ring folds by its own newest entry: once take_outbox has emptied the outbox, a repeat
    // starts a new entry there while `recent` goes on counting.
    push_event(outbox_, event, kOutboxCapacity, event.at);
}

std::vector<ClientEvent> DiagLog::take_outbox(std::size_t count) {
    std::lock_guard lock(mutex_);
    // Clamped so that the iterator arithmetic below stays within the deque; an empty outbox gives
    // an empty vector.
    count = std::min(count, outbox_.size());
    auto end = outbox_.begin() + static_cast<std::ptrdiff_t>(count);
    std::vector<ClientEvent> taken(std::make_move_iterator(outbox_.begin()),
                                   std::make_move_iterator(end));
    outbox_.erase(outbox_.begin(), end);
    return taken;
}

std::vector<std::string> DiagLog::recent_lines(std::size_t count) const {
    std::lock_guard lock(mutex_);
    count = std::min(count, recent_.size());
    std::vector<std::string> lines;
    lines.reserve(count);
    // With 300 entries and count 50 this starts at index 250, which keeps the oldest-first order.
    for (auto it = recent_.end() - static_cast<std::ptrdiff_t>(count); it != recent_.end(); ++it) {
        lines.push_back(format_event_line(*it));
    }
    return lines;
}

void DiagLog::clear_recent() {
    std::lock_guard lock(mutex_);
    recent_.clear();
}

std::vector<ClientEvent> DiagLog::recent_events() const {
    std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

std::vector<ClientEvent> DiagLog::outbox_events() const {
    std::lock_guard lock(mutex_);
    return {outbox_.begin(), outbox_.end()};
}

void record_event_as_at(DiagLog& log, EventKind kind, Severity severity, std::string_view message,
                        Json context, std::uint64_t at) {
    ClientEvent event;
    event.kind = kind;
    event.severity = severity;
    event.message = std::string(message);
    event.context = std::move(context);
    // Also the `now` of push_event, so the given time decides both the stamp and the folding.
    event.at = at;
    event.repeats = 1;
    log.record(event);
}

void record_event_at(DiagLog& log, EventKind kind, std::string message, Json context,
                     std::uint64_t at) {
    if (message.size() > kMessageLimitBytes) {
        // Cut before recording, so push_event compares the shortened text, and messages that
        // differ only past the cut can fold. A three-byte character on bytes 399 to 401 is dropped
        // whole, leaving 398.
        message = std::string(utf8_cut_bytes(message, kMessageLimitBytes));
    }
    record_event_as_at(log, kind, default_severity(kind), message, std::move(context), at);
}

void record_event_as(DiagLog& log, EventKind kind, Severity severity, std::string_view message,
                     Json context) {
    record_event_as_at(log, kind, severity, message, std::move(context), unix_seconds_now());
}

void record_event(DiagLog& log, EventKind kind, std::string message, Json context) {
    record_event_at(log, kind, std::move(message), std::move(context), unix_seconds_now());
}

}  // namespace kestova
