/*
 * Starts a game, publishes its handles and play session in the launch's slots, and leaves a
 * background watcher to close them when the game ends. Each successful start gets its own number,
 * stored with what it puts into the slots. The watcher compares that number before clearing
 * anything, so the end of an old start does not wipe a newer one. After closing, it tries to
 * upload the play sessions.
 */
#include "play/game_start.h"

#include "play/play_session.h"
#include "play/play_upload.h"
#include "runtime/runtime.h"
#include "util/console.h"
#include "util/discard.h"

namespace kestova {
namespace {

struct Watch {
    LaunchOutcome outcome;
    GameLaunch launch;  // shares the entry's slots and flag
    std::shared_ptr<PlaySession> session;
    std::uint64_t start = 0;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<const PlayClock> clock;
    std::shared_ptr<PlaytimeFolder> folder;
};

// Closes only what this start put into the slots: a newer start keeps its session and handles.
void close_start(Watch& watch) {
    {
        auto& slot = *watch.launch.process;
        std::lock_guard lock(slot.mutex);
        // If start 4 ends while start 5 is in the slot, the numbers differ and both the slot and
        // the running flag stay. An already emptied slot still gets its flag cleared.
        if (!slot.value || slot.value->start == watch.start) {
            watch.launch.running->store(false);
            slot.value.reset();
        }
    }
    auto& slot = *watch.launch.play;
    std::lock_guard lock(slot.mutex);
    // The play slot's lock is held until the function returns, so the session is finished under
    // it.
    if (slot.value && slot.value->start == watch.start)
        slot.value.reset();
    // A second close of a session already closed by stop_running_games writes nothing.
    if (watch.session)
        finish_play_session(*watch.session);
}

void spawn_session_watcher(Watch watch) {
    runtime::post_blocking([watch = std::move(watch)]() mutable {
        try {
            wait_for_game_exit(std::move(watch.outcome), *watch.clock);
        } catch (...) {
            console_err_caught("[launch] waiting for the game to end threw");
        }
        // Reached also when the wait threw, so the slots and the session do not stay open after an
        // error.
        close_start(watch);
        if (watch.api)
            discard(upload_play_sessions(*watch.folder, *watch.api), "retried later");
    });
}

}  // namespace

JobBackend job_backend_from(const DevSeams& seams) {
    const auto& backend = seams.job_backend;
    if (!backend)
        return JobBackend::Auto;
    if (*backend == "cgroup")
        return JobBackend::Cgroup;
    if (*backend == "pgroup")
        return JobBackend::ProcessGroup;
    if (*backend == "none")
        return JobBackend::None;
    // An unknown value counts as no choice at all.
    return JobBackend::Auto;
}

Status<LaunchError> GameStarter::start(std::int64_t game_id, const GameLaunch& launch,
                                       const std::shared_ptr<AppState>& state) {
    // Optional so that the result can be assigned inside the try block and still be read after it.
    std::optional<Result<LaunchOutcome, LaunchError>> launched;
    try {
        launched = launch_game_process(launch.exe, launch.working_dir, backend_, *elevation_);
    } catch (...) {
        console_err_caught("[launch] starting the game threw");
        return fail(LaunchError{LaunchError::Kind::TaskFailed, {}, 0});
    }
    if (!*launched)
        return fail(launched->error());
    LaunchOutcome outcome = std::move(**launched);
    if (outcome.elevated)
        console_out("[launch] pid " + std::to_string(outcome.pid) + " started elevated");

    // Counted only once the game has started, so a failed start uses no number. The first is 1,
    // which the default start of 0 in GameProcess never equals.
    const std::uint64_t start = ++starts_;
    std::shared_ptr<PlaySession> session;
    // When no session can be opened the game still runs; the play slot is then set to null and the
    // watcher has nothing to finish.
    if (auto opened = begin_play_session(folder_, clock_, game_id, start))
        session = std::make_shared<PlaySession>(std::move(*opened));
    {
        std::lock_guard lock(launch.play->mutex);
        launch.play->value = session;
    }
    {
        auto process = std::make_shared<GameProcess>();
        process->job = outcome.job;
        process->main = outcome.main;
        process->elevated = outcome.elevated;
        process->pid = outcome.pid;
        process->start = start;
        std::lock_guard lock(launch.process->mutex);
        launch.process->value = std::move(process);
    }
    // Must come before the watcher is posted: with a game that ends at once, close_start could
    // otherwise clear the flag first and leave it set to true here for good.
    launch.running->exchange(true);
    spawn_session_watcher(
        Watch{std::move(outcome), launch, std::move(session), start, state->api, clock_, folder_});
    return {};
}

}  // namespace kestova
