#pragma once

namespace kestova {

class CommandTable;
struct ModuleContext;

// The store's command bodies (vault_stats, clear_vault, repair_game_files) and the health
// record that start-up reads.
void register_vault_commands(CommandTable& table, ModuleContext& context);

}  // namespace kestova
