#pragma once

namespace kestova {

class CommandTable;
struct ModuleContext;

// Self-installation (is_installed, install_app), start at sign-in (autostart_status,
// autostart_set) and self-update (check_for_update, install_update). Takes the running
// program's path: call it at start-up.
void register_maint_commands(CommandTable& table, ModuleContext& context);

}  // namespace kestova
