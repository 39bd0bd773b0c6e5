/*
 * Answers the commands that show and clear the recent event log and report live counters, as JSON;
 * the throttle figures are read from the governor's process-wide state.
 */
#include "api/diagnostics_commands.h"

#include <algorithm>

#include "api/governor.h"
#include "base/diag.h"
#include "build_config.h"

namespace kestova {

Json diagnostics(const DiagLog& log, std::optional<std::uint64_t> limit) {
    // A limit of 20 gives 20, 1000 is cut to 500, 0 gives an empty array, and no limit gives 200.
    std::uint64_t count = limit ? std::min<std::uint64_t>(*limit, 500) : 200;
    Json lines = Json::array();
    for (auto& line : log.recent_lines(static_cast<std::size_t>(count))) {
        lines.push_back(std::move(line));
    }
    return lines;
}

Json diagnostics_clear(DiagLog& log) {
    log.clear_recent();
    return nullptr;
}

Json client_health(std::uint64_t active_deployments, std::uint64_t pending_journals) {
    Json health;
    health["activeDeployments"] = active_deployments;
    health["pendingJournals"] = pending_journals;
    health["serverCooldownSeconds"] = cooldown_remaining_secs();
    health["throttleRefusals"] = throttle_refusals();
    health["version"] = build::kVersion;
    return health;
}

}  // namespace kestova
