#pragma once

namespace kestova {

class CommandTable;
struct ModuleContext;

// clear_recovery_state, and the journal walks that start-up, the store, the update and the
// health report call through the context's hooks.
void register_deploy_commands(CommandTable& table, ModuleContext& context);

}  // namespace kestova
