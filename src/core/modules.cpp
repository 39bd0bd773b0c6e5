#include "core/modules.h"

#include "api/api_registration.h"
#include "api/event_upload.h"
#include "core/core_hooks.h"
#include "deploy/deploy_registration.h"
#include "install/install_registration.h"
#include "maint/maint_registration.h"
#include "maint/update_registration.h"
#include "play/custom_games_registration.h"
#include "play/play_registration.h"
#include "vault/vault_registration.h"

namespace kestova {

namespace {

void register_diagnostics_upload(CoreHooks& hooks) {
    hooks.flush_events = [](const std::shared_ptr<ApiClient>& api) { flush_events(*api); };
    hooks.spawn_event_uploader = [](const std::shared_ptr<ApiClient>& api) {
        spawn_event_uploader(api);
    };
}

}  // namespace

void register_modules(CommandTable& table) {
    register_api_commands(table);
    register_vault_commands(table);
    register_deploy_commands(table);
    register_diagnostics_upload(core_hooks());
    register_install_commands(table);
    register_play_commands(table);
    register_custom_games_commands(table);
    register_maint_commands(table);
    register_update_commands(table);
}

}  // namespace kestova
