#include "install/startup_recovery.h"

#include <algorithm>
#include <system_error>

#include "deploy/journal.h"
#include "deploy/journal_log.h"
#include "deploy/kept_backups.h"
#include "deploy/recovery.h"
#include "deploy/rollback.h"
#include "install/install_record.h"
#include "install/registry.h"
#include "install/texts.h"
#include "util/console.h"
#include "util/discard.h"
#include "util/placeholder.h"
#include "vault/prune.h"

namespace kestova {

namespace fs = std::filesystem;

namespace {

// Game ids of the readable installation records, in the folder's listing order. A damaged record
// (a damaged protection key makes every record read so) is set aside with its backups, so the
// start-up names where the originals are.
std::vector<std::int64_t> record_game_ids(Env& env) {
    std::vector<std::int64_t> ids;
    auto folder = journal_dir(env, true);
    if (!folder) {
        return ids;
    }
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Exactly ".journal": "x.journal.corrupt" and a bare ".journal" do not count.
        if (it->path().extension() != ".journal") {
            continue;
        }
        auto journal = load_journal(env, it->path());
        if (journal) {
            ids.push_back(journal->header.game_id);
        } else if (journal.error().kind == JournalError::Kind::Corrupt) {
            console_err("[journal] unreadable installation record " + it->path().string() + ": " +
                        journal.error().text());
            set_aside_damaged_record(env, it->path(), it->path().stem().string());
        }
    }
    return ids;
}

}  // namespace

std::string finished_uninstall_line(std::int64_t game_id) {
    return fill_placeholders(kUninstallFinishedLine, {std::to_string(game_id)});
}

std::vector<std::string> recover_unfinished_installs(Env& env) {
    // No download runs yet: every ".part" file is the remains of one cut short.
    discard(remove_part_files(env), "best effort");
    std::vector<std::string> lines;
    for (const UnfinishedInstall& unfinished : unfinished_installs(env)) {
        auto journal = load_journal(env, unfinished.path);
        if (!journal) {
            continue;
        }
        const std::int64_t game_id = unfinished.game_id;
        // The entry goes before the record: a start that follows never finds the one without the
        // other.
        RestoreReport report =
            roll_back_journal(*journal, [&env, game_id] { remove_installed_patch(env, game_id); });
        // Also when files were left in the way: a patch half taken away is not offered for play.
        remove_installed_patch(env, game_id);
        if (unfinished.what == Unfinished::Uninstall && report.blocked.empty()) {
            lines.push_back(finished_uninstall_line(game_id));
        } else {
            lines.push_back(recovery_line(unfinished.path, report));
        }
    }
    return lines;
}

std::vector<std::string> reconcile_installs_at_start(Env& env) {
    std::vector<std::int64_t> ids;
    for (const InstalledPatch& entry : list_installed_patches(env)) {
        ids.push_back(entry.game_id);
    }
    for (std::int64_t id : record_game_ids(env)) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    std::vector<std::string> lines;
    for (std::int64_t id : ids) {
        if (reconcile_install_state(env, id) != ReconcileOutcome::Dropped) {
            continue;
        }
        std::string text = std::to_string(id);
        console_out("[recovery] game " + text +
                    ": translation record was incomplete and has been reset");
        lines.push_back(fill_placeholders(kRecordResetLine, {text}));
    }
    // Originals that no rollback could put back stay where the user can find them.
    for (const fs::path& kept : kept_backup_folders(env)) {
        console_out("[recovery] original game files kept in " + kept.string());
        lines.push_back(kept_folder_line(kept));
    }
    return lines;
}

}  // namespace kestova
