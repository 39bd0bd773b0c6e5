#include "install/installed_game.h"

#include "install/install_record.h"

namespace kestova {

InstalledGame read_installed_game(std::int64_t game_id) {
    return InstalledGame{find_installed_patch(game_id), load_install_record(game_id)};
}

}  // namespace kestova
