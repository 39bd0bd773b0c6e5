#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/dev_seams.h"
#include "contract/app_state.h"
#include "platform/elevation.h"
#include "play/game_process.h"
#include "play/play_clock.h"
#include "play/play_record.h"
#include "play/texts.h"
#include "util/result.h"

namespace kestova {

// How this process follows its games, from the development seams.
JobBackend job_backend_from(const DevSeams& seams);

// Starts the games of one run: the play clock, the playtime folder, how games are followed, the
// elevation prompt and the count of starts, built once.
class GameStarter {
public:
    GameStarter(std::shared_ptr<const PlayClock> clock, std::shared_ptr<PlaytimeFolder> folder,
                JobBackend backend, std::unique_ptr<platform::Elevation> elevation)
        : clock_(std::move(clock)),
          folder_(std::move(folder)),
          backend_(backend),
          elevation_(std::move(elevation)) {}

    const PlayClock& clock() const { return *clock_; }
    PlaytimeFolder& folder() const { return *folder_; }

    // Blocking. Starts the game of `launch`, opens its play record, fills the launch's slots,
    // sets running and starts the exit watcher; why the game could not start (slots and flag
    // then stay as they were).
    Status<LaunchError> start(std::int64_t game_id, const GameLaunch& launch,
                              const std::shared_ptr<AppState>& state);

private:
    const std::shared_ptr<const PlayClock> clock_;
    const std::shared_ptr<PlaytimeFolder> folder_;
    const JobBackend backend_;
    const std::unique_ptr<platform::Elevation> elevation_;
    std::atomic<std::uint64_t> starts_{0};
};

}  // namespace kestova
