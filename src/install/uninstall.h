#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace kestova {

struct AppState;

// The one way an installation is taken back: rolls the installation record back, drops the
// registry entry and the active-deployments entry. Answers the count of originals put back,
// or the Persian text when files had to be left in place (record and entries then stay).
Result<std::uint64_t, std::string> restore_from_install_record(
    const std::shared_ptr<AppState>& state, std::int64_t game_id);

// The uninstall_patch command: {"removed": true, "restored": n} or the Persian error text.
// Blocking; holds the game's guard for its whole run.
Result<Json, std::string> uninstall_patch(const std::shared_ptr<AppState>& state,
                                          std::int64_t game_id);

}  // namespace kestova
