#include "core/modules.h"

#include "api/api_registration.h"
#include "deploy/deploy_registration.h"
#include "install/install_registration.h"
#include "maint/maint_registration.h"
#include "play/play_registration.h"
#include "vault/vault_registration.h"

namespace kestova {

void register_modules(CommandTable& table, Env& env) {
    register_api_commands(table);
    register_vault_commands(table);
    register_deploy_commands(table, env);
    register_install_commands(table);
    register_play_commands(table);
    register_maint_commands(table);
}

}  // namespace kestova
