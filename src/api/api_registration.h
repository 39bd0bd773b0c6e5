#pragma once

namespace kestova {

class CommandTable;
struct ModuleContext;

// Registers the server client's command bodies, the diagnostics and health commands and the
// diagnostics upload hooks.
void register_api_commands(CommandTable& table, ModuleContext& context);

}  // namespace kestova
