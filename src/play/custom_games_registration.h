#pragma once

namespace kestova {

class CommandTable;

// custom_games_list, custom_game_add, custom_game_remove and custom_game_launch.
void register_custom_games_commands(CommandTable& table);

}  // namespace kestova
