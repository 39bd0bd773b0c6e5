/*
 * Starts an installed game on request and remembers it as an active deployment. The first start
 * checks the install state, finds the executable, counts the patch's files and only then launches;
 * after success the launch and its journal go into the map of active deployments. While that entry
 * is there, later calls start from the stored launch without repeating those checks. One guard per
 * game covers the whole sequence, and the map's mutex is held just for the lookup and the insert.
 */
#include "play/play_start.h"

#include <system_error>

#include "base/diag.h"
#include "base/progress.h"
#include "deploy/journal.h"
#include "install/game_guard.h"
#include "install/install_record.h"
#include "install/installed_game.h"
#include "install/registry.h"
#include "install/uninstall.h"
#include "play/game_start.h"
#include "play/texts.h"
#include "util/discard.h"
#include "util/path_kind.h"
#include "util/try.h"

namespace kestova {
namespace {

bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The executable of the registry entry: its own path, else its file name in the game folder.
std::optional<std::filesystem::path> startable_exe(const InstalledPatch& entry) {
    if (is_file(entry.exe))
        return entry.exe;
    if (is_folder(entry.main_root) && entry.exe.has_filename()) {
        // Only the file name is joined: an entry of /old/bin/run.exe with main_root /games/x tries
        // /games/x/run.exe.
        auto joined = entry.main_root / entry.exe.filename();
        if (is_file(joined))
            return joined;
    }
    return std::nullopt;
}

// Used when the game has a registry entry but no install record: the active deployment still gets
// a journal, to which no file entries are added here.
Journal in_memory_journal(Env& env, std::int64_t game_id,
                          const std::filesystem::path& working_dir) {
    Journal journal;
    journal.env = &env;
    journal.header.session_id = install_session_id(game_id);
    journal.header.game_id = game_id;
    journal.header.package_id = 0;
    journal.header.main_root = working_dir;
    journal.header.restore_on_exit = true;
    journal.header.persistent = true;
    return journal;
}

PlayError refused(PlayError::Kind kind) {
    return PlayError{kind, {}};
}

PlayError launch_failed(LaunchError error) {
    return PlayError{PlayError::Kind::Launch, std::move(error)};
}

Result<std::nullptr_t, PlayError> start_known_game(GameStarter& starter,
                                                   const std::shared_ptr<AppState>& state,
                                                   std::int64_t game_id, const GameLaunch& launch) {
    if (launch.running->load())
        return fail(refused(PlayError::Kind::AlreadyRunning));
    emit_launch_progress(state->diagnostics->events, "launch", kLaunchMessage, 1, 1);
    // A failed start returns from here, so the running progress is sent only for a game that
    // started.
    TRY(starter.start(game_id, launch, state), launch_failed);
    emit_launch_progress(state->diagnostics->events, "running", kRunningMessage, 1, 1);
    return nullptr;
}

}  // namespace

// Without a record the pair is {0, 0}, the same as for a record with nothing deployed. Of 10
// entries with 2 still planned and 6 of the others on disk, it returns {6, 8}.
std::pair<std::uint64_t, std::uint64_t> count_present_files(const std::optional<Journal>& record) {
    if (!record)
        return {0, 0};
    std::uint64_t present = 0;
    std::uint64_t total = 0;
    for (const JournalEntry& entry : record->entries) {
        if (entry.state == EntryState::Planned || entry.target_path.empty())
            continue;
        ++total;
        std::error_code error;
        if (std::filesystem::exists(entry.target_path, error))
            ++present;
    }
    return {present, total};
}

std::string play_error_text(const PlayError& error) {
    using Kind = PlayError::Kind;
    switch (error.kind) {
        case Kind::GameBusy:
            return kGameBusyText;
        case Kind::AlreadyRunning:
            return kAlreadyRunningText;
        case Kind::IncompletePatch:
            return kIncompletePatchText;
        case Kind::GameFolderMissing:
            return kGameFolderMissingText;
        case Kind::NotInstalled:
            return kPatchNotInstalledText;
        case Kind::PatchFilesMissing:
            return kPatchFilesMissingText;
        case Kind::Launch:
            return error.launch.user_text();
    }
    return {};
}

Result<std::nullptr_t, PlayError> prepare_and_play(GameStarter& starter,
                                                   const std::shared_ptr<AppState>& state,
                                                   std::int64_t game_id) {
    // Held until the function returns, so a second request for the same game is refused while the
    // first is still preparing it.
    auto guard = GameGuard::try_acquire(game_id);
    if (!guard)
        return fail(refused(PlayError::Kind::GameBusy));

    // The launch is copied out so that the mutex is released before the start below.
    std::optional<GameLaunch> known;
    {
        auto& map = *state->active_deployments;
        std::lock_guard lock(map.mutex);
        if (auto it = map.games.find(game_id); it != map.games.end())
            known = it->second.launch;
    }
    if (known)
        return start_known_game(starter, state, game_id, *known);

    Env& env = starter.folder().env;
    // Comes before read_installed_game so that the read sees the state the reconciling leaves
    // behind.
    if (reconcile_install_state(env, game_id) == ReconcileOutcome::Dropped)
        return fail(refused(PlayError::Kind::IncompletePatch));
    InstalledGame installed = read_installed_game(env, game_id);
    std::optional<std::filesystem::path> exe;
    std::filesystem::path working_dir;
    if (installed.entry) {
        exe = startable_exe(*installed.entry);
        working_dir = installed.entry->main_root;
    }
    if (!exe) {
        return fail(refused(installed.entry ? PlayError::Kind::GameFolderMissing
                                            : PlayError::Kind::NotInstalled));
    }

    auto [present, total] = count_present_files(installed.record);
    // Fewer than a quarter present, tested without division: 1 of 8 gives 4 < 8 and is refused, 2
    // of 8 gives 8 < 8 and goes on. A total of 0 skips the check, so a game without a record can
    // still start.
    if (total > 0 && present * 4 < total) {
        record_event_as(state->diagnostics->log, EventKind::restore_failed, Severity::error,
                        "installed translation is mostly missing from the game folder",
                        Json{{"gameId", game_id}, {"present", present}, {"total", total}});
        discard(restore_from_install_record(env, state, game_id), "answered anyway");
        remove_installed_patch(env, game_id);
        return fail(refused(PlayError::Kind::PatchFilesMissing));
    }

    emit_launch_progress(state->diagnostics->events, "launch", kLaunchMessage, 1, 1);
    GameLaunch launch = new_game_launch(*exe, working_dir);
    auto started = starter.start(game_id, launch, state);
    // Nothing has been put in the map yet, so the next request runs the checks again.
    if (!started) {
        record_event(state->diagnostics->log, EventKind::launch_failed, started.error().user_text(),
                     Json{{"gameId", game_id}});
        return fail(launch_failed(std::move(started).error()));
    }
    auto journal =
        std::make_shared<Journal>(installed.record ? std::move(*installed.record)
                                                   : in_memory_journal(env, game_id, working_dir));
    {
        auto& map = *state->active_deployments;
        std::lock_guard lock(map.mutex);
        // Stored only after a successful start; from here on a request for this game takes the
        // short route through start_known_game.
        map.games.insert_or_assign(game_id, ActiveDeployment{std::move(journal), launch});
    }
    emit_launch_progress(state->diagnostics->events, "running", kRunningMessage, 1, 1);
    return nullptr;
}

}  // namespace kestova
