#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "contract/app_state.h"
#include "play/game_process.h"
#include "play/texts.h"
#include "util/result.h"

namespace kestova {

// How this process follows its games, from the development seams.
JobBackend job_backend_from_seams();

// Blocking. Starts the game of `launch`, opens its play record, fills the launch's slots, sets
// running and starts the exit watcher; the Persian text when the game could not start (slots
// and flag then stay as they were).
Status<std::string> start_game(std::int64_t game_id, const GameLaunch& launch,
                               const std::shared_ptr<AppState>& state);

}  // namespace kestova
