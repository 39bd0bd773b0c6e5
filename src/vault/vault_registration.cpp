#include "vault/vault_registration.h"

#include <set>

#include "contract/app_state.h"
#include "contract/command_table.h"
#include "contract/core_hooks.h"
#include "runtime/runtime.h"
#include "util/clock.h"
#include "vault/health.h"
#include "vault/stats.h"

namespace kestova {

namespace {

Reply vault_stats_reply() {
    auto task = runtime::spawn_blocking([] {
        return read_vault_stats(
            [] { return std::uint64_t{core_hooks().count_pending_journals()}; });
    });
    auto stats = task.join();
    if (!stats) {
        return Reply::error("خواندن وضعیت حافظه ناموفق بود.");
    }
    OrderedJson answer;
    answer["bytes"] = stats->bytes;
    answer["pending_journals"] = stats->pending_journals;
    answer["verifying"] = stats->verifying;
    return Reply::value(answer);
}

Reply clear_vault_reply(AppState& state) {
    GameActivity games = state.active_deployments->any_running() ? GameActivity::SomeRunning
                                                                 : GameActivity::NoneRunning;
    return reply_of(clear_vault(games));
}

Reply repair_reply(AppState& state, VerifyMode mode) {
    std::set<std::string> live = core_hooks().live_journal_sessions(state);
    auto task = runtime::spawn_blocking([mode, live] {
        return verify_vault(mode, live, core_hooks().recover_journals, unix_seconds_now());
    });
    auto lines = task.join();
    if (!lines) {
        return Reply::error("ترمیم فایل‌ها ناموفق بود.");
    }
    return Reply::value(Json(*lines));
}

}  // namespace

void register_vault_commands(CommandTable& table) {
    table.set_body(commands::vault_stats, [](const CommandCall&) { return vault_stats_reply(); });
    table.set_body(commands::clear_vault,
                   [](const CommandCall& call) { return clear_vault_reply(*call.state); });
    table.set_body(commands::repair_game_files, [](const CommandCall& call) {
        VerifyMode mode = call.args.boolean("force") ? VerifyMode::Force : VerifyMode::IfDue;
        return repair_reply(*call.state, mode);
    });
    core_hooks().load_health = [] {
        HealthState record = load_health();
        return StoreHealth{record.last_full_verify, record.needs_verify};
    };
}

}  // namespace kestova
