#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deploy/journal.h"
#include "util/json.h"
#include "util/result.h"

namespace kestova {

class Env;

struct AppState;

// Why an installation could not be taken back.
struct RestoreError {
    enum class Kind {
        Journal,     // journal: the record could not be marked
        TaskFailed,  // the rollback's task ended without a result
        Blocked,     // blocked: files left in place, as the rollback reports them
    };
    Kind kind = Kind::TaskFailed;
    JournalError journal;
    std::vector<std::string> blocked;
};

// The Persian text for the user.
std::string restore_error_text(const RestoreError& error);

// The one way an installation is taken back: rolls the installation record back, drops the
// registry entry and the active-deployments entry. Answers the count of originals put back;
// when files had to be left in place, the record and entries stay.
Result<std::uint64_t, RestoreError> restore_from_install_record(
    Env& env, const std::shared_ptr<AppState>& state, std::int64_t game_id);

// Why the uninstall_patch command did not take the patch back.
struct UninstallError {
    enum class Kind { GameBusy, GameRunning, NothingInstalled, Incomplete };
    Kind kind = Kind::NothingInstalled;
    RestoreError restore;  // Incomplete
};

// The Persian answer of the uninstall_patch command.
std::string uninstall_error_text(const UninstallError& error);

// The uninstall_patch command: {"removed": true, "restored": n}. Blocking; holds the game's guard
// for its whole run.
Result<Json, UninstallError> uninstall_patch(Env& env, const std::shared_ptr<AppState>& state,
                                             std::int64_t game_id);

}  // namespace kestova
