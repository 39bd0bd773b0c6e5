#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "contract/app_state.h"
#include "deploy/journal.h"
#include "play/game_start.h"
#include "play/texts.h"
#include "util/result.h"

namespace kestova {

// (present, total) of the installation record's placed files; (0, 0) without a record.
std::pair<std::uint64_t, std::uint64_t> count_present_files(const std::optional<Journal>& record);

// The prepare_and_play command: null when the game started, else the Persian answer. Blocking;
// holds the game's guard until the game runs or its start failed.
Result<std::nullptr_t, std::string> prepare_and_play(GameStarter& starter,
                                                     const std::shared_ptr<AppState>& state,
                                                     std::int64_t game_id);

}  // namespace kestova
