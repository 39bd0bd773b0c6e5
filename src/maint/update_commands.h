#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "maint/update_feature.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

class Env;

class ApiClient;
class Shell;
struct ModuleContext;

// POSTs one update event with the bare HTTP client (no bearer token, no launcher headers) and
// waits for it; its outcome is ignored.
void report_update_event(const ApiClient& api, std::string_view event,
                         std::optional<std::string> to_version, std::optional<std::string> detail);

// Why an update command failed, or was refused.
struct UpdateCommandError {
    enum class Kind {
        UpdaterUnavailable,  // check
        CheckFailed,         // check
        UnderWay,
        WhilePlaying,
        NoUpdate,
        InstallFailed,  // install
    };
    Kind kind = Kind::NoUpdate;
    UpdateCheckError check;
    UpdateError install;
};

// The Persian answer of an update command.
std::string update_command_text(const UpdateCommandError& error);

// The update commands of one run, built once by the registration.
class UpdateCommands {
public:
    UpdateCommands(Env& env, UpdaterSettings settings)
        : env_(env), settings_(std::move(settings)) {}

    // True when `version` differs from the version a silent check reported last, which it then
    // becomes; one lock covers the compare and the store.
    bool note_reported_version(std::string_view version);

    // {available, version, current_version, notes, mandatory}.
    Result<OrderedJson, UpdateCommandError> check_for_update(const ApiClient& api, bool silent);

    // Fails with a refusal or failure; succeeds when the process is ending through `shell`. One
    // at a time.
    Status<UpdateCommandError> install_update(const ModuleContext& context, Shell& shell);

private:
    Env& env_;
    const UpdaterSettings settings_;
    std::mutex reported_mutex_;
    std::optional<std::string> last_reported_version_;
    std::atomic<bool> update_running_{false};
};

}  // namespace kestova
