#pragma once

namespace kestova {

class CommandTable;

// Self-installation (is_installed, install_app) and start at sign-in (autostart_status,
// autostart_set). Takes the running program's path: call it at start-up.
void register_maint_commands(CommandTable& table);

}  // namespace kestova
