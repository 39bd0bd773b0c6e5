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
        settings.script.interpreter = {seams.script_interpreter->string()};
        settings.script.paths = ScriptPaths::Native;
    }
    if (seams.script_time_limit)
        settings.script.time_limit = *seams.script_time_limit;
    return settings;
}

void register_install_commands(CommandTable& table, ModuleContext& context) {
    table.set_body(commands::install_patch, [](const CommandCall& call) {
        return reply_of(run_patch_install(call.context.state, call.args.integer("gameId"),
                                          install_settings_from_seams(call.context.seams)),
                        patch_install_error_text);
    });
    table.set_body(commands::uninstall_patch, [](const CommandCall& call) {
        return reply_of(uninstall_patch(call.context.state, call.args.integer("gameId")),
                        uninstall_error_text);
    });
    table.set_body(commands::patch_status, [](const CommandCall& call) {
        return Reply::value(patch_status_json(call.args.integer("gameId")));
    });
    table.set_body(commands::installed_patches,
                   [](const CommandCall&) { return Reply::value(installed_patches_json()); });

    CoreHooks& hooks = context.hooks;
    hooks.recover_unfinished_installs = [] { return recover_unfinished_installs(); };
    hooks.reconcile_installs = [] { return reconcile_installs_at_start(); };
}

}  // namespace kestova
