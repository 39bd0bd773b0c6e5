#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "install/script.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

struct AppState;

struct InstallSettings {
    ScriptSettings script = default_script_settings();
};

// The install_patch command: {"files","installed","packageId","version"} or the Persian text.
// Blocking; holds the game's guard for its whole run. A failure after deployment began leaves
// the game folders as they were before it.
Result<Json, std::string> run_patch_install(const std::shared_ptr<AppState>& state,
                                            std::int64_t game_id, const InstallSettings& settings);

}  // namespace kestova
