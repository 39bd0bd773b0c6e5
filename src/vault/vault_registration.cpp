/*
 * Fills in the vault's command bodies and gives start-up a hook that loads the health record.
 * Stats and repair run their vault work on a blocking task, join it and answer with a fixed error
 * text when the join yields nothing; clearing runs directly in the caller. The registered lambdas
 * hold the Env by reference, so it must outlive both the table and the hooks.
 */
#include "vault/vault_registration.h"

#include <set>

#include "contract/command_table.h"
#include "contract/module_context.h"
#include "runtime/runtime.h"
#include "util/clock.h"
#include "vault/health.h"
#include "vault/stats.h"
#include "vault/texts.h"

namespace kestova {

namespace {

Reply vault_stats_reply(Env& env, const CoreHooks& hooks) {
    // The task may hold env by reference because it is joined before this function returns; the
    // counting hook is copied into it.
    auto task = runtime::spawn_blocking([&env, count = hooks.count_pending_journals] {
        return read_vault_stats(env, [&count] { return std::uint64_t{count()}; });
    });
    auto stats = task.join();
    if (!stats) {
        return Reply::error(kStatsReadFailedText);
    }
    OrderedJson answer;
    answer["bytes"] = stats->bytes;
    answer["pending_journals"] = stats->pending_journals;
    answer["verifying"] = stats->verifying;
    return Reply::value(answer);
}

Reply clear_vault_reply(Env& env, AppState& state) {
    GameActivity games = state.active_deployments->any_running() ? GameActivity::SomeRunning
                                                                 : GameActivity::NoneRunning;
    return reply_of(clear_vault(env, games), clear_vault_text);
}

Reply repair_reply(Env& env, const ModuleContext& context, VerifyMode mode) {
    // The live sessions are collected before the task starts and copied into it, so the
    // verification works from this snapshot and a session that begins later is not in the set.
    std::set<std::string> live = context.hooks.live_journal_sessions(*context.state);
    auto task = runtime::spawn_blocking([&env, mode, live, recover = context.hooks.recover_journals,
                                         diagnostics = context.state->diagnostics] {
        return verify_vault(env, mode, live, recover, unix_seconds_now(), diagnostics->log);
    });
    auto lines = task.join();
    if (!lines) {
        return Reply::error(kRepairFailedText);
    }
    return Reply::value(Json(*lines));
}

}  // namespace

void register_vault_commands(CommandTable& table, ModuleContext& context) {
    Env& env = *context.env;
    table.set_body(commands::vault_stats, [&env](const CommandCall& call) {
        return vault_stats_reply(env, call.context.hooks);
    });
    table.set_body(commands::clear_vault, [&env](const CommandCall& call) {
        return clear_vault_reply(env, *call.context.state);
    });
    table.set_body(commands::repair_game_files, [&env](const CommandCall& call) {
        VerifyMode mode = call.args.boolean("force") ? VerifyMode::Force : VerifyMode::IfDue;
        return repair_reply(env, call.context, mode);
    });
    context.hooks.load_health = [&env] {
        HealthState record = load_health(env);
        return StoreHealth{record.last_full_verify, record.needs_verify};
    };
}

}  // namespace kestova
