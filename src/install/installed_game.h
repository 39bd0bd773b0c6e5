#pragma once

#include <cstdint>
#include <optional>

#include "deploy/journal.h"
#include "install/registry.h"

namespace kestova {

class Env;

// What the launcher knows of a game's installed patch, read once for the module that starts it.
struct InstalledGame {
    std::optional<InstalledPatch> entry;  // none when the registry does not hold the game
    std::optional<Journal> record;        // none without a readable installation record
};

InstalledGame read_installed_game(Env& env, std::int64_t game_id);

}  // namespace kestova
