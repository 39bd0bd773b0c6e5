/*
 * Pairs a game's registry entry with its installation record; either can be absent alone.
 */
#include "install/installed_game.h"

#include "install/install_record.h"

namespace kestova {

InstalledGame read_installed_game(Env& env, std::int64_t game_id) {
    return InstalledGame{find_installed_patch(env, game_id), load_install_record(env, game_id)};
}

}  // namespace kestova
