#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deploy/install_error.h"
#include "deploy/journal.h"
#include "deploy/manifest_file.h"
#include "deploy/pipeline.h"
#include "install/script.h"
#include "runtime/runtime.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

struct AppState;

// What the deployment job receives: a deployment prepared for this journal and these files.
struct DeployInput {
    std::shared_ptr<Journal> journal;  // stays with the flow whatever becomes of the task
    std::shared_ptr<const std::vector<ManifestFile>> files;  // what `prepared` points into
    PreparedDeployment prepared;
    std::optional<std::string> dictionary;
    CheckedBlobs checked_blobs;
    std::uint64_t total = 0;  // the manifest's file count, the progress total
};

// finish_deployment on the blocking pool, reporting through a DeployProgress of `total`.
runtime::JoinHandle<Result<DeployOutcome, InstallError>> spawn_deploy_job(DeployInput input);

struct InstallSettings {
    ScriptSettings script = default_script_settings();
};

// The install_patch command: {"files","installed","packageId","version"} or the Persian text.
// Blocking; holds the game's guard for its whole run. A failure after deployment began leaves
// the game folders as they were before it.
Result<Json, std::string> run_patch_install(const std::shared_ptr<AppState>& state,
                                            std::int64_t game_id, const InstallSettings& settings);

}  // namespace kestova
