#pragma once

namespace kestova {

class CommandTable;
struct ModuleContext;

// prepare_and_play, restart_launcher, playtime_flush, playtime_history, the custom games'
// commands, and the hooks through which other modules stop and ask about running games.
void register_play_commands(CommandTable& table, ModuleContext& context);

}  // namespace kestova
