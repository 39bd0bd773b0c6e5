#pragma once

namespace kestova {

class CommandTable;
struct ModuleContext;

// Registers the server client's command bodies and the diagnostics and health commands.
void register_api_commands(CommandTable& table, ModuleContext& context);

}  // namespace kestova
