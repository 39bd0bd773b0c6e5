#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/result.h"

namespace kestova {

class Env;
struct RestoreReport;

// Rolls back every leftover journal of the journals folder whose session id is not in `skip`
// and answers one recovery line per journal rolled back, working through `env`. Never fails. Every
// journal walk of the process (this, clearing the recovery state, the pending count) holds one
// process-wide lock.
std::vector<std::string> recover_journals(Env& env, const std::set<std::string>& skip);

// The Persian line of one journal's rollback: the partial line naming the file, or the count
// of originals put back.
std::string recovery_line(const std::filesystem::path& journal_file, const RestoreReport& report);

// The number of readable journals left in the journals folder (start-up report, client health,
// vault statistics); none when the folder cannot be listed.
std::optional<std::uint64_t> pending_journal_count(Env& env);

// Runs `body` while no deployment can start; answers false (without running it) when one is
// active. The core holds its active-deployments lock around `body`.
using WhenIdle = std::function<bool(const std::function<void()>& body)>;

// Why the recovery state was not cleared.
enum class ClearRecoveryError {
    NoDataFolder,
    WhileInstalled,  // a deployment is active
};

// The answer of the clear_recovery_state command.
std::string clear_recovery_text(ClearRecoveryError error);

// clear_recovery_state: deletes the journals and backups folders (installs and install-backups
// stay) and forgets the recovery lines.
Status<ClearRecoveryError> clear_recovery_state(Env& env, const WhenIdle& when_idle,
                                                const std::function<void()>& forget_notes);

}  // namespace kestova
