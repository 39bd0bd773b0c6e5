/*
 * Takes a game's installation back by rolling its install record back, then drops the registry
 * entry and the entry among the active deployments. uninstall_patch is the command around it: it
 * takes the game's guard, turns away a running game, and only then calls
 * restore_from_install_record, which takes no guard itself. A failure travels up as a RestoreError
 * inside an UninstallError, and the two text functions turn it into what the user reads.
 */
#include "install/uninstall.h"

#include <cerrno>

#include "api/api_client.h"
#include "base/diag.h"
#include "base/progress.h"
#include "contract/app_state.h"
#include "deploy/rollback.h"
#include "install/game_guard.h"
#include "install/install_record.h"
#include "install/registry.h"
#include "install/texts.h"
#include "runtime/runtime.h"
#include "util/discard.h"
#include "util/placeholder.h"
#include "util/utf8.h"

namespace kestova {

namespace {

// Keeps a log event short: of 45 lines the first 20 go in, while the full count is logged beside
// the sample.
Json sample_of(const std::vector<std::string>& lines) {
    Json sample = Json::array();
    for (std::size_t i = 0; i < lines.size() && i < 20; ++i)
        sample.push_back(lines[i]);
    return sample;
}

// The list must not be empty, since front() on an empty vector is undefined;
// restore_from_install_record makes a Blocked error only from a list with lines in it.
std::string blocked_text(const std::vector<std::string>& blocked) {
    std::string text = fill_placeholders(kFilesNotRemovedText, {std::to_string(blocked.size())});
    const std::string& first = blocked.front();
    // What stands before the first ": " is shown as the sample: "data/a.pak: in use" gives
    // "data/a.pak", and a line without the separator is shown whole.
    auto separator = first.find(": ");
    std::string sample(trim_unicode_whitespace(separator == std::string::npos
                                                   ? std::string_view(first)
                                                   : std::string_view(first).substr(0, separator)));
    if (!sample.empty())
        text += fill_placeholders(kSampleText, {sample});
    return text;
}

// Running means that the game has an entry, its running flag is set and its process slot is
// filled. The map's lock is taken first and the slot's inside it, so code that needs both must
// keep that order. The answer is a snapshot, as both locks are released on return.
bool game_is_running(const std::shared_ptr<AppState>& state, std::int64_t game_id) {
    auto& map = *state->active_deployments;
    std::lock_guard lock(map.mutex);
    auto it = map.games.find(game_id);
    if (it == map.games.end() || !it->second.launch.running->load())
        return false;
    auto& slot = *it->second.launch.process;
    std::lock_guard slot_lock(slot.mutex);
    return slot.value != nullptr;
}

// For the kinds that carry no restore detail; that field keeps its default.
Failure<UninstallError> refused(UninstallError::Kind kind) {
    return fail(UninstallError{kind, {}});
}

}  // namespace

std::string restore_error_text(const RestoreError& error) {
    switch (error.kind) {
        case RestoreError::Kind::Journal:
            return error.journal.text();
        case RestoreError::Kind::TaskFailed:
            return kUninstallTaskFailedText;
        case RestoreError::Kind::Blocked:
            return blocked_text(error.blocked);
    }
    return kUninstallTaskFailedText;
}

std::string uninstall_error_text(const UninstallError& error) {
    switch (error.kind) {
        case UninstallError::Kind::GameBusy:
            return kGameBusyText;
        case UninstallError::Kind::GameRunning:
            return kCloseGameText;
        case UninstallError::Kind::NothingInstalled:
            return kNothingToUninstallText;
        case UninstallError::Kind::Incomplete:
            return fill_placeholders(kUninstallIncompleteText, {restore_error_text(error.restore)});
    }
    return kNothingToUninstallText;
}

Result<std::uint64_t, RestoreError> restore_from_install_record(
    Env& env, const std::shared_ptr<AppState>& state, std::int64_t game_id) {
    auto record = load_install_record(env, game_id);
    if (!record) {
        // Without a record there is nothing to roll back, so a leftover registry entry is dropped
        // and the answer is a success with zero originals.
        remove_installed_patch(env, game_id);
        return std::uint64_t{0};
    }
    // Under way from here: a process that ends before the uninstall is done leaves the mark, and
    // the next start finishes it.
    if (auto marked = mark_uninstall_started(*record); !marked) {
        const JournalError& error = marked.error();
        // Only a record file that no longer exists counts as already uninstalled. With another
        // error the rollback must not begin, because nothing would tell the next start to finish
        // it.
        if (error.kind != JournalError::Kind::Io || error.io.code != ENOENT)
            return fail(RestoreError{RestoreError::Kind::Journal, error, {}});
        remove_installed_patch(env, game_id);  // the record went meanwhile
        return std::uint64_t{0};
    }
    // The entry goes before the record, so that no later start takes the patch the user removed
    // for one recorded incompletely.
    auto task = runtime::spawn_blocking([&env, journal = std::move(*record), game_id]() mutable {
        return roll_back_journal(journal,
                                 [&env, game_id] { remove_installed_patch(env, game_id); });
    });
    auto report = task.join();
    if (!report)
        return fail(RestoreError{RestoreError::Kind::TaskFailed, {}, {}});
    // Files left in place make the whole uninstall fail, and returning here keeps the deployment
    // entry. This check comes first, so a report with both lists filled logs only the blocked one.
    if (!report->blocked.empty()) {
        record_event_as(state->diagnostics->log, EventKind::restore_failed, Severity::error,
                        "uninstall left files in the game folder",
                        Json{{"gameId", game_id},
                             {"blocked", report->blocked.size()},
                             {"sample", sample_of(report->blocked)}});
        return fail(RestoreError{RestoreError::Kind::Blocked, {}, report->blocked});
    }
    // Originals that could not be put back are logged but do not fail the uninstall; the steps
    // below still run.
    if (!report->unrestored.empty()) {
        record_event_as(state->diagnostics->log, EventKind::restore_failed, Severity::error,
                        "uninstall could not put every original back",
                        Json{{"gameId", game_id},
                             {"unrestored", report->unrestored.size()},
                             {"sample", sample_of(report->unrestored)}});
    }
    // Repeated here whatever the rollback's callback did, so that each successful return has asked
    // for the entry's removal.
    remove_installed_patch(env, game_id);
    {
        auto& map = *state->active_deployments;
        std::lock_guard lock(map.mutex);
        map.games.erase(game_id);
    }
    return report->restored;
}

Result<Json, UninstallError> uninstall_patch(Env& env, const std::shared_ptr<AppState>& state,
                                             std::int64_t game_id) {
    // Does not wait: a game whose guard is held elsewhere is answered as busy at once. The local
    // variable keeps the guard until the function returns, on the failing paths too.
    auto guard = GameGuard::try_acquire(game_id);
    if (!guard)
        return refused(UninstallError::Kind::GameBusy);
    if (game_is_running(state, game_id))
        return refused(UninstallError::Kind::GameRunning);
    // Must come before the record is looked up, so that the lookup sees the state reconciling
    // leaves behind.
    discard(reconcile_install_state(env, game_id), "its effect only");
    // restore_from_install_record would answer a missing record with success and a count of 0;
    // checking here lets the user be told that nothing was installed.
    if (!load_install_record(env, game_id)) {
        remove_installed_patch(env, game_id);
        return refused(UninstallError::Kind::NothingInstalled);
    }
    const Events& events = state->diagnostics->events;
    emit_launch_progress(events, "uninstall", kUninstallingMessage, 0, 1);
    auto restored = restore_from_install_record(env, state, game_id);
    if (!restored) {
        // Failure also closes the progress at 1 of 1, under its own stage name. The text is built
        // before the error is moved out in the return below.
        emit_launch_progress(events, "uninstall-failed", restore_error_text(restored.error()), 1,
                             1);
        return fail(UninstallError{UninstallError::Kind::Incomplete, std::move(restored).error()});
    }
    // Sent only once the local uninstall has succeeded, and its outcome is dropped, so a server
    // that cannot be reached does not turn a finished uninstall into a failure.
    if (state->api) {
        discard(api_request(*state->api, "POST", "/api/launcher/patch/installed",
                            Json{{"gameId", game_id}, {"packageId", nullptr}}),
                "best effort");
    }
    record_event(state->diagnostics->log, EventKind::patch_removed,
                 "removed translation for game " + std::to_string(game_id),
                 Json{{"gameId", game_id}, {"restored", *restored}});
    emit_launch_progress(events, "uninstalled", kUninstalledMessage, 1, 1);
    return Json{{"removed", true}, {"restored", *restored}};
}

}  // namespace kestova
