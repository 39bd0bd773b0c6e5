/*
 * Runs one patch install from the earlier version's removal to the final record, as a fixed chain
 * of steps on an InstallRun whose members carry the results forward. Blobs download while the
 * destinations are checked and the originals backed up, and the finished files take their names in
 * a later step. The journal ties the steps together: a failure after it is made rolls the game
 * back, from memory or, when a task was lost, from the stored record. The completion marker ends
 * that phase; the installed-patch record and the report to the server follow it.
 */
#include "install/install_flow.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "api/api_client.h"
#include "base/diag.h"
#include "base/progress.h"
#include "base/stage_trace.h"
#include "contract/app_state.h"
#include "deploy/journal_log.h"
#include "deploy/placement.h"
#include "deploy/rollback.h"
#include "install/activation.h"
#include "install/dictionary.h"
#include "install/download_phase.h"
#include "install/game_exe.h"
#include "install/game_guard.h"
#include "install/install_record.h"
#include "install/manifest.h"
#include "install/registry.h"
#include "install/texts.h"
#include "install/uninstall.h"
#include "runtime/runtime.h"
#include "util/clock.h"
#include "util/discard.h"
#include "util/path_kind.h"
#include "util/try.h"
#include "vault/health.h"
#include "vault/received_blobs.h"
#include "vault/store_lock.h"

namespace kestova {

namespace {

namespace fs = std::filesystem;

// Where the journal to roll back comes from.
enum class JournalSource {
    InMemory,  // the flow's own journal is current
    OnDisk,    // a task ended without a result: the stored record is what happened
};

using Kind = PatchInstallError::Kind;

Failure<PatchInstallError> step_failed(Kind kind, std::string detail = {}) {
    return fail(PatchInstallError(kind, std::move(detail)));
}

// For a lost task the log is closed first, then the stored record replaces the journal in memory,
// which may lag behind what the task did. Without a stored record the journal in memory is used
// after all. A rollback task that itself gives no result yields an empty report.
RestoreReport roll_back(Env& env, const std::shared_ptr<Journal>& journal, JournalSource source) {
    if (source == JournalSource::OnDisk) {
        close_log(*journal);
        if (auto stored = load_install_record(env, journal->header.game_id))
            *journal = std::move(*stored);
    }
    auto task = runtime::spawn_blocking([journal] { return roll_back_journal(*journal); });
    auto report = task.join();
    return report ? std::move(report).value() : RestoreReport{};
}

// The placement's reports while the download runs are held back: the page shows one stage at a
// time, and placing follows the download. Once shown, the "deploy" stage starts from the files
// placed so far.
class PlacementProgress {
public:
    PlacementProgress(const Events& events, std::uint64_t total) : deploy_(events, total) {}

    void report(std::uint64_t done) {
        std::lock_guard lock(mutex_);
        // Only grows, so a late report cannot set it back: after 7 and then 5 it is still 7, and
        // show() starts from 7.
        latest_ = std::max(latest_, done);
        if (shown_)
            deploy_.report(done);
    }
    void show() {
        std::lock_guard lock(mutex_);
        shown_ = true;
        deploy_.report(latest_);
    }

private:
    std::mutex mutex_;
    DeployProgress deploy_;
    std::uint64_t latest_ = 0;
    bool shown_ = false;
};

// The package's dictionary, loaded as soon as its blob is in the store; no file is placed before.
class DictionaryLoad {
public:
    DictionaryLoad(Env& env, std::int64_t package_id, std::optional<ManifestFile> descriptor,
                   std::shared_ptr<Placement> placement)
        : env_(env),
          package_id_(package_id),
          descriptor_(std::move(descriptor)),
          placement_(std::move(placement)) {
        // Without a descriptor the placement gets its answer right away, since no blob will ever
        // trigger the load.
        if (!descriptor_)
            placement_->set_dictionary(std::nullopt);
    }

    // Any thread: a blob of the package is whole in the store.
    void blob_ready(std::string_view name, BlobSource source) {
        // The exchange comes last, so other blobs do not use up the single load. The first call
        // with the dictionary's name loads it; later ones return at once, even while that load is
        // still running.
        if (!descriptor_ || name != descriptor_->blob_name || loaded_.exchange(true))
            return;
        auto dictionary = load_package_dictionary(env_, package_id_, descriptor_, source);
        // The error is kept instead of returned, because this runs on a download worker; failure()
        // hands it to the install thread later.
        if (!dictionary) {
            std::lock_guard lock(mutex_);
            error_ = dictionary.error();
            return;
        }
        placement_->set_dictionary(std::move(dictionary).value());
    }

    // Why the dictionary could not be loaded; an unloaded one is loaded now.
    std::optional<DictionaryError> failure() {
        // Call this after the downloads have ended. A load still running elsewhere has already set
        // the flag, so this call would return without waiting and the error could be missed. The
        // extra attempt covers a dictionary that was never announced.
        if (descriptor_)
            blob_ready(descriptor_->blob_name, BlobSource::Store);
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    Env& env_;
    std::int64_t package_id_;
    std::optional<ManifestFile> descriptor_;
    std::shared_ptr<Placement> placement_;
    std::atomic<bool> loaded_{false};
    std::mutex mutex_;
    std::optional<DictionaryError> error_;
};

// One install run after its argument checks; members are filled as the steps go.
class InstallRun {
public:
    InstallRun(Env& env, std::shared_ptr<AppState> state, std::int64_t game_id,
               const InstallSettings& settings)
        : env_(env),
          state_(std::move(state)),
          diagnostics_(*state_->diagnostics),
          game_id_(game_id),
          settings_(settings) {}

    Result<Json, PatchInstallError> run();

private:
    Status<PatchInstallError> remove_previous_version();
    Status<PatchInstallError> read_install_config_reply();
    Status<PatchInstallError> fetch_and_read_manifest();
    void make_journal();
    Status<PatchInstallError> download_and_place();
    Status<PatchInstallError> deploy();
    Status<PatchInstallError> activate();
    Status<PatchInstallError> run_script();
    Failure<PatchInstallError> failed_deployment(const InstallError& error, JournalSource source);
    Failure<PatchInstallError> rolled_back(PatchInstallError error, JournalSource source);
    void finish();

    Env& env_;
    std::shared_ptr<AppState> state_;
    Diagnostics& diagnostics_;
    std::int64_t game_id_;
    // A reference, so the caller's settings must outlive the run.
    const InstallSettings& settings_;

    InstallConfig config_;
    fs::path game_folder_;
    std::optional<fs::path> mod_folder_;
    fs::path exe_;
    PatchManifest manifest_;
    std::int64_t package_id_ = 0;
    // The number of files in the manifest, kept for progress and events because the list itself is
    // moved out later.
    std::uint64_t n_ = 0;
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<const std::vector<ManifestFile>> files_;
    std::shared_ptr<PlacementProgress> placement_progress_;
    std::shared_ptr<Placement> placement_;
    // Destroyed on this thread, whatever the outcome: the blobs not yet named are named then.
    std::optional<ReceivedBlobs> received_;
    DeployOutcome deployed_;
    // Starts as the number of placed files and shrinks by the script's assets once those are taken
    // back.
    std::uint64_t file_count_ = 0;
};

// The earlier install is undone before the new one makes its backups, so that these hold the
// game's own files and not the earlier patch's. If that fails, the new install stops here.
Status<PatchInstallError> InstallRun::remove_previous_version() {
    if (!load_install_record(env_, game_id_))
        return {};
    emit_launch_progress(diagnostics_.events, "deploy", kRemovingPreviousMessage, 0, 0);
    TRY(restore_from_install_record(env_, state_, game_id_));
    return {};
}

Status<PatchInstallError> InstallRun::read_install_config_reply() {
    auto reply =
        TRY(api_request(*state_->api, "GET",
                        "/api/launcher/install?gameId=" + std::to_string(game_id_), std::nullopt));
    config_ = read_install_config(reply);
    if (!config_.ready)
        return step_failed(Kind::PathsNotChosen);
    if (!config_.main_path)
        return step_failed(Kind::GamePathNotSet);
    game_folder_ = *config_.main_path;
    if (config_.mod_path)
        mod_folder_ = fs::path(*config_.mod_path);
    // Both folders are checked before anything is downloaded or journaled, so a missing one fails
    // with nothing of this install to undo.
    if (!is_folder(game_folder_))
        return step_failed(Kind::GameFolderGone, *config_.main_path);
    // An empty mod path is refused like a missing folder; only an absent one means that the game
    // has no mod folder.
    if (mod_folder_ && (config_.mod_path->empty() || !is_folder(*mod_folder_)))
        return step_failed(Kind::ModFolderGone, *config_.mod_path);
    // The program is looked for before the patch's files are placed, so the choice rests on the
    // folder as it was and cannot be changed by a program the patch brings.
    exe_ = TRY(find_game_executable(env_, game_folder_, config_.expected_exe));
    return {};
}

Status<PatchInstallError> InstallRun::fetch_and_read_manifest() {
    StageSpan span(diagnostics_.stages, "manifest");
    emit_launch_progress(diagnostics_.events, "manifest", kManifestMessage, 0, 0);
    ApiClient& api = *state_->api;
    const std::string key = manifest_cache_key(game_id_);
    const std::string path = manifest_request_path(game_id_);
    auto cached = read_cached_response(env_, key);
    auto reply = fetch_manifest(api, path, key, cached);
    // A rejected session is refreshed once and the request repeated once. If the second reply
    // fails too, or the first failed for another reason, the TRY below returns the error.
    if (!reply && reply.error().is_server_status(401)) {
        // Session and generation are taken in one call, so the refresh below is asked for with the
        // generation that belongs to these tokens.
        auto [session, generation] = api.session_and_generation();
        if (!session)
            return fail(ApiError::not_signed_in());
        TRY(refresh_session_since(api, generation, session->refresh_token, session->email));
        reply = fetch_manifest(api, path, key, cached);
    }
    manifest_ = TRY(std::move(reply));
    if (!manifest_.package_id)
        return step_failed(Kind::InvalidReply);
    package_id_ = *manifest_.package_id;
    if (manifest_.files.empty())
        return step_failed(Kind::NoPackage);
    // run_script reads the script's name without checking it again, so a script package without
    // one has to stop here.
    if (manifest_.script_package && !manifest_.install_script)
        return step_failed(Kind::ScriptNotNamed);
    n_ = manifest_.files.size();
    return {};
}

// Undoes the install but leaves the cached manifest alone; used where the error does not come from
// the deployment itself. Entries that could not be restored travel with the error.
Failure<PatchInstallError> InstallRun::rolled_back(PatchInstallError error, JournalSource source) {
    auto report = roll_back(env_, journal_, source);
    error.restore_problems = std::move(report.blocked);
    return fail(std::move(error));
}

// Besides the rollback, this drops the cached manifest, so the next attempt cannot reuse it, and
// marks the store for checking, since a deployment failure may come from stale or damaged input.
// The event is recorded after the rollback because it includes the number of restore problems.
Failure<PatchInstallError> InstallRun::failed_deployment(const InstallError& error,
                                                         JournalSource source) {
    discard(mark_needs_verify(env_), "a hint");
    delete_cached_response(env_, manifest_cache_key(game_id_));
    auto report = roll_back(env_, journal_, source);
    record_event(diagnostics_.log, EventKind::deploy_failed, error.text(),
                 Json{{"gameId", game_id_},
                      {"packageId", package_id_},
                      {"files", n_},
                      {"restoreProblems", report.blocked.size()}});
    PatchInstallError failed(Kind::Deployment, error);
    failed.restore_problems = std::move(report.blocked);
    return fail(std::move(failed));
}

// Needs the results of the configuration and manifest steps. It must come before the preparation
// task, which writes to this journal, and before any failure path that rolls back.
void InstallRun::make_journal() {
    journal_ = std::make_shared<Journal>();
    journal_->header.session_id = install_session_id(game_id_);
    journal_->header.game_id = game_id_;
    journal_->header.package_id = package_id_;
    journal_->header.main_root = game_folder_;
    journal_->header.mod_root = mod_folder_;
    if (manifest_.activation)
        journal_->header.mod_subdir = manifest_.activation->name;
    journal_->header.restore_on_exit = true;
    journal_->header.persistent = true;
    journal_->env = &env_;
}

Status<PatchInstallError> InstallRun::download_and_place() {
    make_journal();
    // The manifest's files move here: one list of them for the whole run.
    files_ = std::make_shared<const std::vector<ManifestFile>>(std::move(manifest_.files));
    placement_progress_ = std::make_shared<PlacementProgress>(diagnostics_.events, n_);
    // The callback owns a share of the progress object, so reports stay valid for as long as the
    // placement can make them.
    placement_ = std::make_shared<Placement>(
        [progress = placement_progress_](std::uint64_t done) { progress->report(done); },
        diagnostics_.stages);
    // Checking the destinations and backing up the originals need nothing of the download, so
    // they run beside it; once the backups are on the device, each file is placed beside its
    // target as soon as its blob is in the store. No game file takes its new content's name
    // before the download has ended.
    auto preparing =
        runtime::spawn_blocking([journal = journal_, files = files_, placement = placement_,
                                 diagnostics = state_->diagnostics]() -> Status<InstallError> {
            auto prepared = TRY(prepare_deployment(*journal, *files, diagnostics->stages));
            return placement->begin(*journal, std::move(prepared));
        });
    // The download callback below uses this object by reference. That holds because
    // download_package_files joins its workers before it returns.
    DictionaryLoad dictionary(env_, package_id_, manifest_.dictionary, placement_);
    received_.emplace(package_id_, env_, diagnostics_.stages);
    // The dictionary hears of each blob before the placement does. When the blob is the dictionary
    // itself, it is loaded on this worker before the placement is told of it.
    auto downloaded =
        download_package_files(state_->api, package_id_, *files_, manifest_.dictionary, *received_,
                               [&](std::string_view name, BlobSource source) {
                                   dictionary.blob_ready(name, source);
                                   placement_->blob_ready(name, source);
                               });
    // Joined before the download's result is looked at, since a rollback must not run while the
    // preparation is still writing to the journal.
    auto prepared = preparing.join();
    auto stopped = [&] { placement_->stop(); };
    // A failed download takes precedence over a failed preparation. In each branch the placement
    // is stopped before the rollback, so that no worker adds a file while others are being
    // removed.
    if (!downloaded) {
        stopped();
        // Only the journal, the backups and copies beside their targets were written: they go
        // again, and so do the folders made for the copies.
        discard(
            roll_back(env_, journal_, prepared ? JournalSource::InMemory : JournalSource::OnDisk),
            "the start-up retries");
        return fail(PatchInstallError(std::move(downloaded).error()));
    }
    // The outer result says whether the task answered at all; without an answer the journal in
    // memory may be incomplete, so the stored one is used. The inner status is the preparation's
    // own failure, for which the journal in memory is current.
    if (!prepared) {
        stopped();
        return rolled_back(Kind::TaskFailed, JournalSource::OnDisk);
    }
    if (!*prepared) {
        stopped();
        return failed_deployment(prepared->error(), JournalSource::InMemory);
    }
    // Asked after both tasks have ended, so no download worker can still be loading the
    // dictionary.
    if (auto failed = dictionary.failure()) {
        stopped();
        return rolled_back(*failed, JournalSource::InMemory);
    }
    return {};
}

Status<PatchInstallError> InstallRun::deploy() {
    emit_launch_progress(diagnostics_.events, "deploy", kInstallingMessage, 0, n_);
    // The download is over, so the held-back count may appear now; it starts from the files
    // already placed beside their targets.
    placement_progress_->show();
    // The placement's one flush carries the received blobs to the device too; they take their
    // names before the placed files do.
    Placement::Flush flush;
    ReceivedBlobs& received = *received_;
    // Without a received folder the flush covers the placement's own files only.
    if (received.folder())
        flush.also.push_back(*received.folder());
    // The callback and the task refer to locals and members of this run, which stay alive because
    // the task is joined below.
    flush.then = [&received] { received.name_flushed(); };
    auto task = runtime::spawn_blocking([journal = journal_, placement = placement_, &flush] {
        return placement->finish(*journal, flush);
    });
    auto outcome = task.join();
    placement_->stop();
    // Every received blob named (after a flush of its own where the placement's did not come),
    // then the store's folder keeps only the manifest's names.
    received_.reset();
    // Runs before the outcome is examined, so the store is pruned after a failed deployment too.
    // The names are borrowed from the file list, which is kept for the whole run.
    prune_package_files(env_, package_id_, *files_, manifest_.dictionary, diagnostics_.stages);
    if (!outcome)
        return rolled_back(Kind::TaskFailed, JournalSource::OnDisk);
    if (!*outcome)
        return failed_deployment(outcome->error(), JournalSource::InMemory);
    // The first value is the task's answer, the second the outcome inside it; both were checked
    // just above.
    deployed_ = std::move(outcome).value().value();
    file_count_ = deployed_.placed;
    return {};
}

Status<PatchInstallError> InstallRun::activate() {
    // A manifest without activation, or a game without a mod folder, skips this step as a success.
    if (!manifest_.activation || !mod_folder_)
        return {};
    emit_launch_progress(diagnostics_.events, "deploy", kActivatingModMessage, n_, n_);
    // The descriptors go through the same journal as the placed files, so one rollback takes back
    // both.
    auto notes = activate_mod(env_, *journal_, *mod_folder_, *manifest_.activation);
    if (!notes) {
        return rolled_back({Kind::Activation, std::move(notes).error()}, JournalSource::InMemory);
    }
    return {};
}

Status<PatchInstallError> InstallRun::run_script() {
    if (!manifest_.script_package)
        return {};
    std::vector<PlacedFile> placed;
    placed.reserve(n_);
    // Destination i belongs to file i. Stopping at the shorter list keeps the index within both.
    for (std::size_t i = 0; i < files_->size() && i < deployed_.destinations.size(); ++i) {
        const auto& file = (*files_)[i];
        placed.push_back(
            {file.target_root, file.rel_path, file.is_script_asset, deployed_.destinations[i]});
    }
    auto script = locate_install_script(placed, *manifest_.install_script);
    if (!script) {
        // The files are in place by now, so even a script that cannot be found costs a rollback.
        return rolled_back({Kind::ScriptNotInPackage, *manifest_.install_script},
                           JournalSource::InMemory);
    }
    emit_launch_progress(diagnostics_.events, kScriptProgressStage, kScriptRunningMessage, n_, n_);
    auto task = spawn_install_script(*script, game_folder_, settings_.script);
    auto run = task.join();
    // What the script did to the placed files is part of the install, for every later rollback.
    discard(adopt_current_content(*journal_), "best effort");
    // Looked at only after the adoption above, because a script whose task failed may still have
    // changed files before it ended.
    if (!run)
        return rolled_back(Kind::ScriptTaskFailed, JournalSource::InMemory);
    // A script that ran but whose result is judged a failure takes the whole install back.
    if (auto recorded = record_script_run(diagnostics_.log, game_id_, package_id_, *run);
        !recorded) {
        return rolled_back(std::move(recorded).error(), JournalSource::InMemory);
    }

    // Script assets were placed for the script's use only. With none of them the step is finished
    // here.
    auto staged = script_asset_targets(placed);
    if (staged.empty())
        return {};
    emit_launch_progress(diagnostics_.events, kScriptProgressStage, kStagingCleanupMessage, n_, n_);
    // The task works on its own copy of the journal and hands it back changed, so the one in
    // memory is not altered from another thread.
    auto cleanup = runtime::spawn_blocking([journal = *journal_, staged]() mutable {
        return restore_entries(std::move(journal), staged);
    });
    auto cleaned = cleanup.join();
    // The copy is lost with the task, and the journal in memory does not know which entries were
    // already restored. The stored record is used for the rollback.
    if (!cleaned)
        return rolled_back(Kind::StagingTaskFailed, JournalSource::OnDisk);
    auto& [journal, problems] = *cleaned;
    // The returned journal takes over the open log before it replaces the old one, so later
    // entries continue in the same log.
    journal.log = journal_->log;
    *journal_ = std::move(journal);
    // Assets that could not be removed are recorded but do not fail the install.
    if (!problems.empty())
        record_staging_problems(diagnostics_.log, game_id_, package_id_, problems);
    // With 10 files placed and 3 assets the count becomes 7. The comparison keeps the unsigned
    // subtraction from wrapping when there are more assets than counted files.
    file_count_ = file_count_ > staged.size() ? file_count_ - staged.size() : 0;
    return {};
}

// Called once the completion marker is written, so nothing here leads to a rollback. The local
// record comes before the report to the server, whose failure is ignored: the game counts as
// installed even when the server is out of reach.
void InstallRun::finish() {
    StageSpan span(diagnostics_.stages, "record");
    InstalledPatch entry;
    entry.game_id = game_id_;
    entry.title = config_.title;
    entry.cover_image = config_.cover_image;
    entry.package_id = package_id_;
    entry.package_version = manifest_.version;
    entry.main_root = game_folder_;
    entry.exe = exe_;
    entry.mod_root = mod_folder_;
    entry.installed_at = static_cast<std::int64_t>(unix_seconds_now());
    entry.install_mode = manifest_.script_package ? "script" : "copy";
    entry.file_count = file_count_;
    record_installed_patch(env_, entry);

    discard(api_request(*state_->api, "POST", "/api/launcher/patch/installed",
                        Json{{"gameId", game_id_}, {"packageId", package_id_}}),
            "a report only");
    record_event(diagnostics_.log, EventKind::patch_installed,
                 "installed package " + std::to_string(package_id_) + " for game " +
                     std::to_string(game_id_),
                 Json{{"gameId", game_id_},
                      {"packageId", package_id_},
                      {"version", manifest_.version},
                      {"files", file_count_},
                      {"mode", entry.install_mode}});
    // The log stays open until here because the steps and any rollback still write through it.
    close_log(*journal_);
    emit_launch_progress(diagnostics_.events, "installed", kInstalledMessage, n_, n_);
}

Result<Json, PatchInstallError> InstallRun::run() {
    discard(reconcile_install_state(env_, game_id_), "best effort");
    // The order is fixed, since each step reads members that earlier ones filled. A failing step
    // has already done its own rollback where one was due, so the loop only passes the error on.
    for (auto step : {&InstallRun::remove_previous_version, &InstallRun::read_install_config_reply,
                      &InstallRun::fetch_and_read_manifest, &InstallRun::download_and_place,
                      &InstallRun::deploy, &InstallRun::activate, &InstallRun::run_script}) {
        TRY((this->*step)());
    }
    // Without the marker the record is an unfinished install, rolled back at the next start.
    if (auto marked = mark_install_complete(*journal_, diagnostics_.stages); !marked)
        return failed_deployment(InstallError::from_journal(marked.error()),
                                 JournalSource::InMemory);
    finish();
    return Json{{"files", file_count_},
                {"installed", true},
                {"packageId", package_id_},
                {"version", manifest_.version}};
}

}  // namespace

// Checks that no other operation holds the game, then runs the install on the calling thread and
// returns when it has ended, rollback included.
Result<Json, PatchInstallError> run_patch_install(Env& env, const std::shared_ptr<AppState>& state,
                                                  std::int64_t game_id,
                                                  const InstallSettings& settings) {
    auto guard = GameGuard::try_acquire(game_id);
    // A busy game is refused at once instead of waiting for the other operation.
    if (!guard)
        return step_failed(Kind::GameBusy);
    // From the manifest cache to the last deployed blob, the vault must stay as it is.
    const VaultUse vault_use;
    // The run is a temporary and is destroyed before the vault hold and the guard. Blobs that get
    // their names in its destructor are therefore still covered by both.
    return InstallRun(env, state, game_id, settings).run();
}

}  // namespace kestova
