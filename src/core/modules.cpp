/*
 * Joins the core to the feature modules, so that the core's own code need not call them by name.
 * One function passes the same table and context to each module's registration in turn; the other
 * wraps module functions as the steps Lifecycle calls.
 */
#include "core/modules.h"

#include "api/api_client.h"
#include "api/api_registration.h"
#include "api/event_upload.h"
#include "deploy/deploy_registration.h"
#include "deploy/recovery.h"
#include "install/install_registration.h"
#include "maint/maint_registration.h"
#include "platform/env.h"
#include "play/play_registration.h"
#include "play/stop_games.h"
#include "vault/vault_registration.h"

namespace kestova {

void register_modules(CommandTable& table, ModuleContext& context) {
    register_api_commands(table, context);
    register_vault_commands(table, context);
    register_deploy_commands(table, context);
    register_install_commands(table, context);
    register_play_commands(table, context);
    register_maint_commands(table, context);
}

LifecycleSteps module_lifecycle_steps() {
    // Each step starts as a default that does nothing, so one left unassigned here would be
    // skipped silently.
    LifecycleSteps steps;
    steps.spawn_event_uploader = [](const std::shared_ptr<ApiClient>& api) {
        spawn_event_uploader(api);
    };
    steps.stop_running_games = [](const std::shared_ptr<AppState>& state) {
        return stop_running_games(state);
    };
    // Dereferences the client, so `api` must not be null.
    steps.flush_events = [](const std::shared_ptr<ApiClient>& api) { flush_events(*api); };
    steps.recover_journals = [](Env& env, const std::set<std::string>& skip) {
        return recover_journals(env, skip);
    };
    return steps;
}

}  // namespace kestova
