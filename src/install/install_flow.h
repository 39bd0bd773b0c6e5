#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "deploy/install_error.h"
#include "install/dictionary.h"
#include "install/download_phase.h"
#include "install/game_exe.h"
#include "install/script.h"
#include "install/uninstall.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

class Env;

struct AppState;

struct InstallSettings {
    ScriptSettings script = default_script_settings();
};

// Why a patch was not installed: the step that failed and its cause. After deployment began,
// also what the rollback could not put back.
struct PatchInstallError {
    enum class Kind {
        GameBusy,
        PreviousVersionKept,  // previous: the old version could not be taken back
        Request,              // api
        PathsNotChosen,
        GamePathNotSet,
        GameFolderGone,  // detail: the folder
        ModFolderGone,   // detail: the folder
        GameExe,         // exe
        InvalidReply,    // the manifest names no package
        NoPackage,
        ScriptNotNamed,      // a script package without its install script
        Download,            // download
        TaskFailed,          // a deployment task ended without a result
        Deployment,          // deployment
        Dictionary,          // dictionary
        Activation,          // deployment
        ScriptNotInPackage,  // detail: the script's name
        ScriptTaskFailed,
        Script,  // script
        StagingTaskFailed,
    };
    PatchInstallError(Kind kind = Kind::TaskFailed, std::string detail = {})
        : kind(kind), detail(std::move(detail)) {}
    // Deployment or Activation.
    PatchInstallError(Kind kind, InstallError deployment)
        : kind(kind), deployment(std::move(deployment)) {}
    // The causes a step passes on as they come.
    PatchInstallError(RestoreError previous)
        : kind(Kind::PreviousVersionKept), previous(std::move(previous)) {}
    PatchInstallError(ApiError api) : kind(Kind::Request), api(std::move(api)) {}
    PatchInstallError(GameExeError exe) : kind(Kind::GameExe), exe(std::move(exe)) {}
    PatchInstallError(DictionaryError dictionary)
        : kind(Kind::Dictionary), dictionary(dictionary) {}
    PatchInstallError(ScriptFailure script) : kind(Kind::Script), script(std::move(script)) {}
    PatchInstallError(PackageDownloadError download)
        : kind(Kind::Download), download(std::move(download)) {}

    Kind kind;
    RestoreError previous;
    ApiError api;
    std::string detail;
    GameExeError exe;
    InstallError deployment;
    DictionaryError dictionary = DictionaryError::Unavailable;
    ScriptFailure script;
    PackageDownloadError download;
    std::vector<std::string> restore_problems;  // what the rollback left in place
};

// The Persian answer of the install_patch command.
std::string patch_install_error_text(const PatchInstallError& error);

// The install_patch command: {"files","installed","packageId","version"}. Blocking; holds the
// game's guard for its whole run. A failure after deployment began leaves the game folders as
// they were before it.
Result<Json, PatchInstallError> run_patch_install(Env& env, const std::shared_ptr<AppState>& state,
                                                  std::int64_t game_id,
                                                  const InstallSettings& settings);

}  // namespace kestova
