/*
 * Writes throttling to the diagnostics log as throttle_tripped warnings, whether the server asked
 * for a pause or a request was refused locally.
 */
#include "api/throttle_events.h"

#include "base/diag.h"

namespace kestova {

void record_server_backoff_event(DiagLog& log, std::uint64_t remaining_secs) {
    record_event_as(log, EventKind::throttle_tripped, Severity::warning,
                    "server asked this client to back off",
                    Json{{"retryAfterSeconds", remaining_secs}, {"source", "server"}});
}

void record_refusal_event(DiagLog& log, RefusalReason reason, std::string_view path) {
    // Keeps the query out of the log: "/api/launcher/playtime?gameId=7" is recorded as
    // "/api/launcher/playtime". Without a '?', find gives npos and the whole path is kept.
    std::string_view before_query = path.substr(0, path.find('?'));
    record_event_as(
        log, EventKind::throttle_tripped, Severity::warning,
        "webview request refused by the local governor",
        Json{{"path", std::string(before_query)}, {"reason", refusal_reason_name(reason)}});
}

}  // namespace kestova
