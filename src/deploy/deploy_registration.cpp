/*
 * Connects the deployment code to the rest of the program by filling one command body and three
 * journal hooks. The hooks keep a reference to the Env, which must therefore outlive the context.
 * The mutex of the active deployments guards both the clearing and the listing of live sessions.
 */
#include "deploy/deploy_registration.h"

#include <mutex>

#include "contract/command_table.h"
#include "contract/module_context.h"
#include "contract/reply.h"
#include "deploy/journal.h"
#include "deploy/recovery.h"
#include "platform/env.h"

namespace kestova {

namespace {

Reply clear_recovery_state_reply(Env& env, AppState& state) {
    ActiveDeployments& active = *state.active_deployments;
    // The body runs with the mutex still held, so the table stays empty while the state is
    // cleared. False means a deployment was listed and nothing was run.
    auto when_idle = [&active](const std::function<void()>& body) {
        std::lock_guard lock(active.mutex);
        if (!active.games.empty()) {
            return false;
        }
        body();
        return true;
    };
    return reply_of(
        clear_recovery_state(env, when_idle, [&state] { state.recovery_notes->clear(); }),
        clear_recovery_text);
}

}  // namespace

void register_deploy_commands(CommandTable& table, ModuleContext& context) {
    table.set_body(commands::clear_recovery_state, [](const CommandCall& call) {
        return clear_recovery_state_reply(*call.context.env, *call.context.state);
    });

    CoreHooks& hooks = context.hooks;
    Env& env = *context.env;
    hooks.recover_journals = [&env](const std::set<std::string>& skip) {
        return recover_journals(env, skip);
    };
    hooks.count_pending_journals = [&env] {
        // A count that fails is reported as 0.
        return static_cast<std::size_t>(pending_journal_count(env).value_or(0));
    };
    hooks.live_journal_sessions = [](AppState& state) {
        std::set<std::string> sessions;
        std::lock_guard lock(state.active_deployments->mutex);
        for (const auto& [id, entry] : state.active_deployments->games) {
            // A deployment can be listed without a journal; it has no session id to give and is
            // left out.
            if (entry.journal) {
                sessions.insert(entry.journal->header.session_id);
            }
        }
        return sessions;
    };
    if (auto writes = context.seams.fault_after_writes) {
        env.set_fault_after_writes(*writes, fileops::FaultAction::Exit);
    }
}

}  // namespace kestova
