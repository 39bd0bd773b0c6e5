/*
 * Binds the install, uninstall, status and list commands to the functions that do the work, and
 * sets the two start-up hooks. Each body takes what varies, such as the game id, from its call and
 * shares one Env with the others.
 */
#include "install/install_registration.h"

#include "contract/command_table.h"
#include "contract/module_context.h"
#include "install/registry.h"
#include "install/startup_recovery.h"
#include "install/uninstall.h"

namespace kestova {

InstallSettings install_settings_from_seams(const DevSeams& seams) {
    InstallSettings settings;
    if (seams.script_interpreter) {
        // The path style changes together with the interpreter, so the default's style is not left
        // in force for a replaced one.
        settings.script.interpreter = {seams.script_interpreter->string()};
        settings.script.paths = ScriptPaths::Native;
    }
    if (seams.script_time_limit)
        settings.script.time_limit = *seams.script_time_limit;
    return settings;
}

void register_install_commands(CommandTable& table, ModuleContext& context) {
    // The bodies and hooks capture this reference, so the Env must outlive both the table and the
    // hooks.
    Env& env = *context.env;
    table.set_body(commands::install_patch, [&env](const CommandCall& call) {
        // Settings are built anew for each call, from that call's own seams.
        return reply_of(run_patch_install(env, call.context.state, call.args.integer("gameId"),
                                          install_settings_from_seams(call.context.seams)),
                        patch_install_error_text);
    });
    table.set_body(commands::uninstall_patch, [&env](const CommandCall& call) {
        return reply_of(uninstall_patch(env, call.context.state, call.args.integer("gameId")),
                        uninstall_error_text);
    });
    table.set_body(commands::patch_status, [&env](const CommandCall& call) {
        return Reply::value(patch_status_json(env, call.args.integer("gameId")));
    });
    table.set_body(commands::installed_patches, [&env](const CommandCall&) {
        return Reply::value(installed_patches_json(env));
    });

    CoreHooks& hooks = context.hooks;
    hooks.recover_unfinished_installs = [&env] { return recover_unfinished_installs(env); };
    hooks.reconcile_installs = [&env] { return reconcile_installs_at_start(env); };
}

}  // namespace kestova
