#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

// The diagnostics event log: every recorded event is printed as a "[diag]" line on standard
// error and kept in two bounded rings, `recent` for the interface and `outbox` for the uploader.
namespace kestova {

enum class Severity : std::uint8_t { info, warning, error, critical };

enum class EventKind : std::uint8_t {
    client_started,
    deploy_failed,
    restore_failed,
    launch_failed,
    recovery_ran,
    vault_repaired,
    throttle_tripped,
    patch_installed,
    patch_removed,
    script_install,
};

const char* severity_name(Severity severity);
const char* event_kind_name(EventKind kind);
Severity default_severity(EventKind kind);

struct ClientEvent {
    EventKind kind = EventKind::client_started;
    Severity severity = Severity::info;
    std::string message;
    Json context;
    std::uint64_t at = 0;  // Unix seconds of the event or of its latest repeat
    std::uint32_t repeats = 1;
};

// "[{severity}] {kind} — {message}", then " (x{repeats})" from 2 repeats, then " {context}"
// unless the context is null.
std::string format_event_line(const ClientEvent& event);

// {"at","context","event","message","repeats","severity"}: the upload form.
Json event_json(const ClientEvent& event);

// Appends `event`, or folds it into the newest entry when that has the same kind and message
// and is at most 60 seconds older than `now`; evicts the oldest entry at `capacity`.
void push_event(std::deque<ClientEvent>& ring, ClientEvent event, std::size_t capacity,
                std::uint64_t now);

class DiagLog {
public:
    static constexpr std::size_t kRecentCapacity = 300;
    static constexpr std::size_t kOutboxCapacity = 120;

    // Prints the "[diag]" line (outside the lock), then adds the event to both rings with
    // now = event.at.
    void record(const ClientEvent& event);

    // Removes and returns the oldest `count` events of the outbox, oldest first.
    std::vector<ClientEvent> take_outbox(std::size_t count);
    // Text forms of the newest `count` events of `recent`, oldest first.
    std::vector<std::string> recent_lines(std::size_t count) const;
    // Empties `recent`; the outbox keeps its events.
    void clear_recent();

    std::vector<ClientEvent> recent_events() const;
    std::vector<ClientEvent> outbox_events() const;

private:
    mutable std::mutex mutex_;
    std::deque<ClientEvent> recent_;
    std::deque<ClientEvent> outbox_;
};

// Records with the given severity; the message is stored whole.
void record_event_as(DiagLog& log, EventKind kind, Severity severity, std::string_view message,
                     Json context);
// Records with the kind's default severity; the message is cut to at most 400 bytes on a
// character boundary.
void record_event(DiagLog& log, EventKind kind, std::string message, Json context);

// Both above with the time given (Unix seconds), for tests.
void record_event_as_at(DiagLog& log, EventKind kind, Severity severity, std::string_view message,
                        Json context, std::uint64_t at);
void record_event_at(DiagLog& log, EventKind kind, std::string message, Json context,
                     std::uint64_t at);

}  // namespace kestova
