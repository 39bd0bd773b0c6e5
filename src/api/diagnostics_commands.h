#pragma once

#include <cstdint>
#include <optional>

#include "util/json.h"

namespace kestova {

class DiagLog;

// The newest lines of the event log, oldest first: 200 by default, at most 500 asked.
Json diagnostics(const DiagLog& log, std::optional<std::uint64_t> limit);
// Empties the interface's view of the log; the upload queue keeps its events.
Json diagnostics_clear(DiagLog& log);
// The live counters; the deployment and journal counts come from their owners.
Json client_health(std::uint64_t active_deployments, std::uint64_t pending_journals);

}  // namespace kestova
