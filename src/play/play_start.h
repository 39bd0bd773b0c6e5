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

// Why an installed game did not start.
struct PlayError {
    enum class Kind {
        GameBusy,           // another operation on the game runs
        AlreadyRunning,     // started from this launcher and still running
        IncompletePatch,    // the install state was reset as incomplete
        GameFolderMissing,  // installed, but no executable to start
        NotInstalled,
        PatchFilesMissing,  // most placed files are gone: the patch was taken back
        Launch,             // the start itself failed
    };
    Kind kind = Kind::NotInstalled;
    LaunchError launch;  // Launch
};

// The Persian answer of the prepare_and_play command.
std::string play_error_text(const PlayError& error);

// The prepare_and_play command: null when the game started. Blocking; holds the game's guard until
// the game runs or its start failed.
Result<std::nullptr_t, PlayError> prepare_and_play(GameStarter& starter,
                                                   const std::shared_ptr<AppState>& state,
                                                   std::int64_t game_id);

}  // namespace kestova
