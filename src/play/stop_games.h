#pragma once

#include <memory>
#include <string>
#include <vector>

#include "contract/app_state.h"
#include "contract/shell.h"
#include "play/texts.h"
#include "util/result.h"

namespace kestova {

bool any_game_running(const std::shared_ptr<AppState>& state);

// Takes every entry out of the map, ends their games, closes their play sessions and rolls back
// the journals that are not persistent; the lines of files that could not be put back. Blocking.
std::vector<std::string> stop_running_games(const std::shared_ptr<AppState>& state);

// Why the launcher did not restart.
enum class RestartRefusal { GameRunning };

// Refused while a game runs; otherwise stops the games and restarts the launcher through the
// shell (the command then gets no answer).
Status<RestartRefusal> restart_launcher(const std::shared_ptr<AppState>& state, Shell& shell);

}  // namespace kestova
