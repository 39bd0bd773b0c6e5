/*
 * Ends the games in the active deployments map, restores their files, and restarts the launcher
 * when no game runs. Stopping goes in a fixed order: empty the map, end the processes and play
 * sessions, pause, then roll back the journals. Files are therefore put back only after the games'
 * processes were told to end.
 */
#include "play/stop_games.h"

#include <chrono>

#include "deploy/journal.h"
#include "deploy/rollback.h"
#include "play/game_process.h"
#include "play/play_session.h"
#include "runtime/runtime.h"
#include "util/console.h"

namespace kestova {
namespace {

constexpr std::chrono::milliseconds kAfterEndPause{1200};

}  // namespace

bool any_game_running(const std::shared_ptr<AppState>& state) {
    return state->active_deployments->any_running();
}

std::vector<std::string> stop_running_games(const std::shared_ptr<AppState>& state) {
    // Entries are moved out under the map's mutex, so the slow work below runs without it and a
    // second caller finds an empty map.
    std::vector<ActiveDeployment> entries;
    {
        auto& map = *state->active_deployments;
        std::lock_guard lock(map.mutex);
        for (auto& [id, entry] : map.games)
            entries.push_back(std::move(entry));
        map.games.clear();
    }
    bool ended_any = false;
    for (ActiveDeployment& entry : entries) {
        std::shared_ptr<GameProcess> process;
        {
            std::lock_guard lock(entry.launch.process->mutex);
            process = std::move(entry.launch.process->value);
        }
        if (process) {
            end_game_process(*process);
            ended_any = true;
        }
        entry.launch.running->store(false);
        std::lock_guard lock(entry.launch.play->mutex);
        if (auto session = std::move(entry.launch.play->value))
            finish_play_session(*session);
    }
    // One pause covers all the games; it is skipped when no process had to be ended.
    if (ended_any)
        runtime::sleep_for(kAfterEndPause);

    std::vector<std::string> problems;
    for (ActiveDeployment& entry : entries) {
        if (!entry.journal || entry.journal->header.persistent)
            continue;
        // Joined at once, so rollbacks run one after another, each on its own copy of the journal.
        // A rollback that throws becomes a failed join and one problem line, and the remaining
        // entries are still handled.
        auto task = runtime::spawn_blocking(
            [journal = *entry.journal]() mutable { return roll_back_journal(journal); });
        auto report = task.join();
        if (!report) {
            problems.emplace_back(kRollbackTaskFailedLine);
            continue;
        }
        problems.insert(problems.end(), report->blocked.begin(), report->blocked.end());
    }
    return problems;
}

Status<RestartRefusal> restart_launcher(const std::shared_ptr<AppState>& state, Shell& shell) {
    if (any_game_running(state))
        return fail(RestartRefusal::GameRunning);
    // Problems are logged but do not hold back the restart.
    for (const std::string& problem : stop_running_games(state))
        console_err("[restart] restore problem: " + problem);
    shell.restart();
    return {};
}

}  // namespace kestova
