#include "deploy/rollback.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include "deploy/game_path.h"
#include "deploy/journal_log.h"
#include "deploy/kept_backups.h"
#include "deploy/steps.h"
#include "deploy/texts.h"
#include "platform/env.h"
#include "platform/regular_file.h"
#include "util/discard.h"
#include "util/placeholder.h"
#include "util/sha256.h"
#include "util/try.h"

namespace kestova {
namespace {

std::string shown(const std::filesystem::path& path) {
    return path.string();
}

std::string copy_text(const std::filesystem::path& target, const std::string& error,
                      const std::filesystem::path& backup) {
    return fill_placeholders(kRestoreFailedText, {shown(target), error, shown(backup)});
}

std::string verification_text(const std::filesystem::path& target,
                              const std::filesystem::path& backup) {
    return fill_placeholders(kRestoreUnverifiedText, {shown(target), shown(backup)});
}

// Texts for originals left in the backup folder on purpose.
std::string changed_text(const std::filesystem::path& target, const std::filesystem::path& backup) {
    return fill_placeholders(kChangedSinceInstallText, {shown(target), shown(backup)});
}

std::string gone_text(const std::filesystem::path& target, const std::filesystem::path& backup) {
    return fill_placeholders(kGameFolderGoneText, {shown(target), shown(backup)});
}

bool exists_no_follow(Env& env, const std::filesystem::path& path) {
    return static_cast<bool>(env.entry_status(path));
}

enum class Found { Missing, File, Link, Other };

Found found_at(Env& env, const std::filesystem::path& path) {
    auto status = env.entry_status(path);
    if (!status)
        return Found::Missing;
    if (status->type == fileops::EntryType::File)
        return Found::File;
    if (status->type == fileops::EntryType::Link)
        return Found::Link;
    return Found::Other;
}

std::vector<std::filesystem::path> canonical_roots(const Journal& journal) {
    std::vector<std::filesystem::path> roots;
    std::error_code ec;
    auto main = std::filesystem::canonical(journal.header.main_root, ec);
    if (!ec)
        roots.push_back(main);
    if (journal.header.mod_root) {
        auto mod = std::filesystem::canonical(*journal.header.mod_root, ec);
        if (!ec)
            roots.push_back(mod);
    }
    return roots;
}

bool inside_any(const std::filesystem::path& canonical,
                const std::vector<std::filesystem::path>& roots) {
    for (const auto& root : roots) {
        if (lies_inside(canonical, root))
            return true;
    }
    return false;
}

// By the target's nearest existing folder: the target itself is never followed, since nothing
// is ever written through it, and a journal can never make the rollback write outside the game's
// folders.
bool target_inside(Env& env, const std::filesystem::path& target,
                   const std::vector<std::filesystem::path>& roots) {
    auto folder = target.parent_path();
    while (!folder.empty() && !exists_no_follow(env, folder)) {
        if (folder == folder.parent_path())
            break;
        folder = folder.parent_path();
    }
    std::error_code ec;
    auto canonical = std::filesystem::canonical(folder, ec);
    return !ec && inside_any(canonical, roots);
}

// Mod activation edits dlc_load.json beside the mod folder, outside both roots; that one file
// of the journal is taken back too.
bool is_mod_list_of(const Journal& journal, const std::filesystem::path& target) {
    if (!journal.header.mod_root || target.filename() != "dlc_load.json")
        return false;
    std::error_code ec;
    auto mod = std::filesystem::canonical(*journal.header.mod_root, ec);
    if (ec || mod == mod.root_path())
        return false;
    auto folder = std::filesystem::canonical(target.parent_path(), ec);
    return !ec && folder == mod.parent_path();
}

// A target under a root (or the mod list beside the mod root) that no longer exists: the
// game folder was moved or deleted, and there is nothing left to undo there.
bool root_gone(const Journal& journal, const std::filesystem::path& target) {
    Env& env = files_of(journal);
    auto normal = target.lexically_normal();
    auto under = [&](const std::filesystem::path& root) {
        return lies_inside(normal, root.lexically_normal());
    };
    if (under(journal.header.main_root))
        return !exists_no_follow(env, journal.header.main_root);
    if (journal.header.mod_root) {
        const auto& mod = *journal.header.mod_root;
        bool mod_list = target.filename() == "dlc_load.json" &&
                        normal.parent_path() == mod.lexically_normal().parent_path();
        if (under(mod) || mod_list)
            return !exists_no_follow(env, mod);
    }
    return false;
}

struct Backup {
    std::string bytes;  // the content, or the link's text
    fileops::Permissions mode = 0644;
    bool is_link = false;
};

// The backup's bytes (a link's text for a link).
Result<Backup, RegularFileError> read_backup(Env& env, const JournalEntry& entry) {
    auto status = env.entry_status(*entry.backup_path);
    if (!status)
        return fail(RegularFileError{RegularFileError::Kind::Io, status.error()});
    if (status->type == fileops::EntryType::Link) {
        std::error_code ec;
        auto text = std::filesystem::read_symlink(*entry.backup_path, ec);
        if (ec)
            return fail(
                RegularFileError{RegularFileError::Kind::Io, IoError::from_errno(ec.value())});
        return Backup{text.native(), 0, true};
    }
    // Never waits on a FIFO put where a backup was.
    auto bytes =
        TRY(read_regular_file(*entry.backup_path, std::numeric_limits<std::uint64_t>::max()));
    return Backup{std::move(bytes), status->permissions, false};
}

bool digest_matches(const JournalEntry& entry, std::string_view bytes) {
    return entry.original_sha256 && sha256_hex(bytes) == *entry.original_sha256;
}

void delete_restored_backups(Env& env, const std::vector<std::filesystem::path>& backups) {
    for (const auto& path : backups) {
        // Only a copy inside the backup folders: a journal never makes us delete anything else.
        if (is_inside_backup_roots(env, path))
            discard(env.remove_file(path), "best effort");
    }
}

// Removes the folder unless an earlier rollback left originals (and their note) in it.
void discard_backup_folder(Env& env, const std::filesystem::path& folder) {
    if (!is_inside_backup_roots(env, folder))
        return;
    if (exists_no_follow(env, folder / kBackupReadmeName))
        return;
    discard(env.remove_tree(folder), "best effort");
}

void reset_entry(JournalEntry& entry) {
    entry.state = EntryState::Planned;
    entry.backup_path.reset();
    entry.original_sha256.reset();
    entry.placed_sha256.reset();
}

// What undoing one entry came to.
enum class Undone {
    Finished,      // nothing of the deployment is left at the target; its backup may go
    Kept,          // left as it is on purpose; the backup stays
    CopyFailed,    // the original could not be put back; the backup stays
    VerifyFailed,  // the original put back does not match its digest; the backup stays
    NotRemoved,    // the deployment's file could not be removed
    Gone,          // the game's folder no longer exists; the backup stays
    Outside,       // the target lies outside the game's folders and was left untouched
};

struct UndoOutcome {
    Undone kind = Undone::Finished;
    std::string error;      // the system's text for CopyFailed and NotRemoved
    bool restored = false;  // an original is back (or never left)
    bool removed = false;   // a file the deployment placed was taken away (or is, once named)
    bool waiting = false;   // the original is written under the target's sibling name
};

enum class MissingParents { Make, Leave };
enum class ChangedFiles {
    Keep,  // a file whose content is not what the deployment placed is left (the game's update)
    Undo,  // every regular file at the target counts as the deployment's
};

// Puts one entry's target back as it was before the deployment. Only what the deployment placed
// (a regular file, with the content it wrote when that is known) is ever replaced or deleted: a
// folder, a link or a file changed since then is left alone.
UndoOutcome undo_entry(Env& env, const JournalEntry& entry, const std::optional<Backup>& backup,
                       MissingParents parents, ChangedFiles changed) {
    const std::filesystem::path target(entry.target_path);
    env.remove_replacement_leftovers(target);  // a write cut short
    const Found found = found_at(env, target);
    std::optional<std::string> current;
    if (found == Found::File || found == Found::Link)
        current = entry_digest(env, target);
    if (backup && current && current == entry.original_sha256 &&
        (found == Found::Link) == backup->is_link) {
        return {Undone::Finished, {}, true, false};  // still the original
    }
    const bool ours =
        found == Found::File && (changed == ChangedFiles::Undo || !entry.placed_sha256 ||
                                 (current && *current == *entry.placed_sha256));
    if (found != Found::Missing && !ours)
        return {backup ? Undone::Kept : Undone::Finished, {}, false, false};
    if (!backup) {
        if (found == Found::Missing)
            return {};
        auto removed = env.remove_file(target);
        if (!removed)
            return {Undone::NotRemoved, removed.error().text(), false, false};
        return {Undone::Finished, {}, false, true};
    }
    std::error_code ec;
    if (found == Found::Missing && parents == MissingParents::Make &&
        !std::filesystem::is_directory(target.parent_path(), ec)) {
        discard(env.make_folders(target.parent_path(), 0777), "the restore reports it");
    }
    const bool removed = found != Found::Missing;
    // The deployment's file still stands in the way when the original cannot go in: a later
    // attempt may remove it.
    const Undone failed = removed ? Undone::NotRemoved : Undone::CopyFailed;
    if (!backup->is_link) {
        auto written =
            env.write_replacement(target, backup->bytes, backup->mode, fileops::ReplaceMode::Exact);
        if (!written)
            return {failed, written.error().text(), false, false};
        return {Undone::Finished, {}, false, removed, true};
    }
    auto put = env.replace_with_link(target, backup->bytes);
    if (!put)
        return {failed, put.error().text(), false, false};
    if (entry_digest(env, target) != entry.original_sha256)
        return {Undone::VerifyFailed, {}, false, removed};
    return {Undone::Finished, {}, true, removed};
}

// Every file system a rollback of this journal may have written to.
std::vector<std::filesystem::path> written_file_systems(const Journal& journal) {
    std::vector<std::filesystem::path> paths{journal.header.main_root};
    if (journal.header.mod_root) {
        paths.push_back(*journal.header.mod_root);
        paths.push_back(journal.header.mod_root->parent_path());
    }
    return paths;
}

struct Walked {
    std::size_t index;
    UndoOutcome outcome;
};

// The entry's backup, read and checked against its digest; when it cannot serve, its outcome is
// walked and the answer is false.
bool read_checked_backup(Env& env, const JournalEntry& entry, std::size_t k,
                         std::optional<Backup>& backup, std::vector<Walked>& walked) {
    auto read = read_backup(env, entry);
    if (!read) {
        walked.push_back({k, {Undone::CopyFailed, read.error().text()}});
        return false;
    }
    if (!digest_matches(entry, read->bytes)) {
        walked.push_back({k, {Undone::VerifyFailed}});
        return false;
    }
    backup = std::move(read).value();
    return true;
}

// Gives every original written under its sibling name its own name, once one flush has put their
// content on the device: a power cut then finds each target whole, never an original cut short.
void name_originals(const Journal& journal, std::vector<Walked>& walked) {
    Env& env = files_of(journal);
    if (std::none_of(walked.begin(), walked.end(),
                     [](const Walked& w) { return w.outcome.waiting; }))
        return;
    discard(env.sync_file_systems(written_file_systems(journal)), "best effort");
    for (auto& [index, outcome] : walked) {
        if (!outcome.waiting)
            continue;
        const JournalEntry& entry = journal.entries[index];
        const bool replaces = outcome.removed;
        auto named = env.name_replacement(entry.target_path);
        if (!named) {
            outcome = {replaces ? Undone::NotRemoved : Undone::CopyFailed, named.error().text(),
                       false, false};
        } else if (entry_digest(env, entry.target_path) != entry.original_sha256) {
            outcome = {Undone::VerifyFailed, {}, false, replaces};
        } else {
            outcome = {Undone::Finished, {}, true, replaces};
        }
    }
}

// Undoes the entry after the originals already waiting under its target's sibling name, if any,
// have taken their names: a target changed twice is undone in order, each step on what the later
// one left.
void undo_in_order(const Journal& journal, std::size_t k, const std::optional<Backup>& backup,
                   MissingParents parents, ChangedFiles changed, std::vector<Walked>& walked) {
    Env& env = files_of(journal);
    const std::filesystem::path target(journal.entries[k].target_path);
    if (std::any_of(walked.begin(), walked.end(), [&](const Walked& w) {
            return w.outcome.waiting && journal.entries[w.index].target_path == target;
        })) {
        name_originals(journal, walked);
    }
    walked.push_back({k, undo_entry(env, journal.entries[k], backup, parents, changed)});
}

// Takes back the folders the deployment made, deepest first, each only when it is left empty
// and lies inside the game's folders (never a root itself, never through a link). Answers whether
// any went.
bool remove_made_folders(const Journal& journal, const std::vector<std::filesystem::path>& roots) {
    Env& env = files_of(journal);
    std::vector<std::filesystem::path> folders = journal.made_folders;
    auto depth = [](const std::filesystem::path& path) {
        return std::distance(path.begin(), path.end());
    };
    std::sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) {
        return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    bool removed = false;
    for (const auto& folder : folders) {
        auto status = env.entry_status(folder);
        if (!status || status->type != fileops::EntryType::Folder)
            continue;
        std::error_code ec;
        auto canonical = std::filesystem::canonical(folder, ec);
        if (ec || std::find(roots.begin(), roots.end(), canonical) != roots.end() ||
            !inside_any(canonical, roots))
            continue;
        removed = env.remove_folder(folder).ok() || removed;
    }
    return removed;
}

bool original_in_place(Env& env, const JournalEntry& entry) {
    return entry.original_sha256 && entry_digest(env, entry.target_path) == *entry.original_sha256;
}

std::string unaccounted_text(const std::filesystem::path& backup) {
    return fill_placeholders(kUnaccountedBackupText, {shown(backup)});
}

// The entry a backup file was made for, by its name, and whether the copy is a numbered one (a
// target named a second time gets "{name}.N" beside its first copy).
std::pair<const JournalEntry*, bool> entry_named_by(
    const std::map<std::string, const JournalEntry*>& by_name, std::string name) {
    for (bool numbered : {false, true}) {
        if (auto found = by_name.find(name); found != by_name.end())
            return {found->second, numbered};
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot + 1 == name.size() ||
            name.find_first_not_of("0123456789", dot + 1) != std::string::npos)
            break;
        name.resize(dot);
    }
    return {nullptr, false};
}

bool all_planned(const Journal& journal) {
    return std::all_of(
        journal.entries.begin(), journal.entries.end(),
        [](const JournalEntry& entry) { return entry.state == EntryState::Planned; });
}

// For a journal read with every entry Planned: true when no target holds what the deployment
// would place, so the deployment never reached the game folders (it stopped while backing up).
bool nothing_placed(const Journal& journal) {
    Env& env = files_of(journal);
    for (const auto& entry : journal.entries) {
        if (entry.placed_sha256 && !entry.target_path.empty() &&
            entry_digest(env, entry.target_path) == *entry.placed_sha256)
            return false;
    }
    return true;
}

// What is left in the backup folder once the restored copies went. A copy that no entry read
// from the journal accounts for (the journal lost its end, or an entry was cut off before its
// backup was named) goes only when the game file it was made from holds the same bytes, or when
// the deployment never reached the game folders; every other is kept aside with the copies not
// put back, named in the note. An empty folder goes.
void settle_backup_folder(const Journal& journal, bool read_all_planned,
                          const std::filesystem::path& folder, RestoreReport& report) {
    Env& env = files_of(journal);
    if (!is_inside_backup_roots(env, folder))
        return;
    auto status = env.entry_status(folder);
    if (!status || status->type != fileops::EntryType::Folder)
        return;
    std::set<std::filesystem::path> named;
    std::map<std::string, const JournalEntry*> by_name;
    std::multimap<std::filesystem::path, std::string> placed;  // what the deployment wrote where
    for (const auto& entry : journal.entries) {
        if (entry.backup_path)
            named.insert(std::filesystem::path(*entry.backup_path).lexically_normal());
        else if (entry.state == EntryState::Planned && !entry.target_path.empty())
            by_name.emplace(backup_file_name(entry.target_path), &entry);
        if (entry.placed_sha256)
            placed.emplace(entry.target_path, *entry.placed_sha256);
    }
    // A copy of what the deployment itself wrote at the target is no original.
    auto of_the_deployment = [&](const JournalEntry& entry,
                                 const std::optional<std::string>& digest) {
        auto [from, to] = placed.equal_range(entry.target_path);
        return std::any_of(from, to, [&](const auto& write) { return write.second == digest; });
    };
    std::optional<bool> untouched;
    bool note = false;
    std::vector<std::string> unaccounted;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& path = it->path();
        if (path.filename() == kBackupReadmeName) {
            note = true;
            continue;
        }
        if (named.count(path.lexically_normal()))
            continue;  // a copy not put back, in the report already
        auto copy = env.entry_status(path);
        const bool copy_kind = copy && (copy->type == fileops::EntryType::File ||
                                        copy->type == fileops::EntryType::Link);
        auto [entry, numbered] = copy_kind ? entry_named_by(by_name, path.filename().native())
                                           : std::pair<const JournalEntry*, bool>{};
        if (entry) {
            // The target named a second time: its first copy holds what was there before the
            // deployment, and this one what the deployment wrote in between.
            auto digest = entry_digest(env, path);
            if (numbered || (digest && entry_digest(env, entry->target_path) == digest) ||
                of_the_deployment(*entry, digest)) {
                discard(env.remove_file(path), "best effort");
                continue;
            }
            if (!untouched)
                untouched = read_all_planned && nothing_placed(journal);
            if (*untouched) {
                discard(env.remove_file(path), "best effort");
                continue;
            }
        }
        unaccounted.push_back(unaccounted_text(path));
    }
    if (ec)
        return;  // not listed whole: nothing more goes
    if (report.unrestored.empty() && unaccounted.empty()) {
        // Unless an earlier rollback left originals and their note in it.
        if (!note && env.remove_folder(folder))
            discard(env.sync_path(folder.parent_path()), "best effort");
        return;
    }
    // The rest stays, aside where no later install of this game reuses or deletes it.
    report.unrestored.insert(report.unrestored.end(), unaccounted.begin(), unaccounted.end());
    discard(keep_backup_folder(env, folder, report.unrestored), "kept where it is");
}

}  // namespace

std::string backup_readme_header() {
    return kBackupReadmeHeader;
}

RestoreReport roll_back_journal(Journal& journal,
                                const std::function<void()>& before_journal_goes) {
    Env& env = files_of(journal);
    RestoreReport report;
    close_log(journal);
    if (!journal.header.restore_on_exit && !journal.header.persistent) {
        discard(delete_journal_file(env, false, journal.header.session_id), "best effort");
        if (auto folder = backup_dir_path(env, false, journal.header.session_id))
            discard_backup_folder(env, *folder);
        return report;
    }

    const auto roots = canonical_roots(journal);
    const bool read_all_planned = all_planned(journal);
    std::vector<Walked> walked;
    for (std::size_t k = journal.entries.size(); k-- > 0;) {
        JournalEntry& entry = journal.entries[k];
        if (entry.state == EntryState::Planned || entry.target_path.empty())
            continue;
        const std::filesystem::path target(entry.target_path);
        if (root_gone(journal, target)) {
            walked.push_back({k, {entry.backup_path ? Undone::Gone : Undone::Finished}});
            continue;
        }
        if (!target_inside(env, target, roots) && !is_mod_list_of(journal, target)) {
            walked.push_back({k, {Undone::Outside}});
            continue;
        }
        // A backup already deleted by a rollback cut short after it put the original back.
        if (entry.backup_path && !exists_no_follow(env, *entry.backup_path) &&
            original_in_place(env, entry)) {
            env.remove_replacement_leftovers(target);
            walked.push_back({k, {Undone::Finished, {}, true, false}});
            continue;
        }
        // The original is read and checked before anything in its place is touched: a missing
        // or wrong backup never costs the file that is there.
        std::optional<Backup> backup;
        if (entry.backup_path && !read_checked_backup(env, entry, k, backup, walked))
            continue;
        undo_in_order(journal, k, backup, MissingParents::Make, ChangedFiles::Keep, walked);
    }
    name_originals(journal, walked);

    std::vector<std::uint64_t> finished;
    std::vector<std::filesystem::path> restored_backups;
    for (const auto& [k, outcome] : walked) {
        const JournalEntry& entry = journal.entries[k];
        const std::filesystem::path target(entry.target_path);
        report.removed += outcome.removed ? 1 : 0;
        switch (outcome.kind) {
            case Undone::Finished:
                finished.push_back(k);
                if (outcome.restored && entry.backup_path) {
                    ++report.restored;
                    restored_backups.push_back(*entry.backup_path);
                }
                break;
            case Undone::Kept:
                report.unrestored.push_back(changed_text(target, *entry.backup_path));
                break;
            case Undone::CopyFailed:
                report.unrestored.push_back(copy_text(target, outcome.error, *entry.backup_path));
                break;
            case Undone::VerifyFailed:
                report.unrestored.push_back(verification_text(target, *entry.backup_path));
                break;
            case Undone::Gone:
                report.unrestored.push_back(gone_text(target, *entry.backup_path));
                break;
            case Undone::NotRemoved:
                report.blocked.push_back(shown(target) + ": " + outcome.error);
                break;
            case Undone::Outside:
                report.blocked.push_back(shown(target) +
                                         ": outside this game's folders, left untouched");
                break;
        }
    }
    const bool folders_removed = remove_made_folders(journal, roots);
    // What was put back is on the device before any backup of it goes.
    if (!restored_backups.empty() || report.removed > 0 || folders_removed)
        discard(env.sync_file_systems(written_file_systems(journal)), "best effort");

    if (!report.blocked.empty()) {
        // The journal stays for a later attempt; it must pass over what is already put back.
        for (auto k : finished)
            reset_entry(journal.entries[k]);
        if (append_entries_to_file(journal, finished))
            delete_restored_backups(env, restored_backups);
        return report;
    }
    for (auto k : finished)
        reset_entry(journal.entries[k]);
    // A backup goes once its original is back on the device; the journal may still name it, as a
    // later rollback takes an original found in place without its backup for finished.
    delete_restored_backups(env, restored_backups);
    if (auto folder = backup_dir_path(env, journal.header.persistent, journal.header.session_id))
        settle_backup_folder(journal, read_all_planned, *folder, report);
    if (before_journal_goes)
        before_journal_goes();
    discard(delete_journal_file(env, journal.header.persistent, journal.header.session_id),
            "best effort");
    return report;
}

Status<JournalError> adopt_current_content(Journal& journal) {
    Env& env = files_of(journal);
    std::vector<std::uint64_t> changed;
    for (std::size_t k = 0; k < journal.entries.size(); ++k) {
        JournalEntry& entry = journal.entries[k];
        if (entry.state != EntryState::Deployed || found_at(env, entry.target_path) != Found::File)
            continue;
        auto digest = entry_digest(env, entry.target_path);
        if (digest && digest != entry.placed_sha256) {
            entry.placed_sha256 = std::move(digest);
            changed.push_back(k);
        }
    }
    return persist_entries(journal, changed);
}

std::pair<Journal, std::vector<std::string>> restore_entries(
    Journal journal, const std::set<std::filesystem::path>& targets) {
    Env& env = files_of(journal);
    std::vector<Walked> walked;
    for (std::size_t k = journal.entries.size(); k-- > 0;) {
        JournalEntry& entry = journal.entries[k];
        if (entry.state == EntryState::Planned)
            continue;
        if (!targets.count(std::filesystem::path(entry.target_path).lexically_normal()) &&
            !targets.count(entry.target_path)) {
            continue;
        }
        std::optional<Backup> backup;
        if (entry.backup_path && exists_no_follow(env, *entry.backup_path) &&
            !read_checked_backup(env, entry, k, backup, walked)) {
            continue;
        }
        // Staged files are the launcher's own, whatever a script did to them.
        undo_in_order(journal, k, backup, MissingParents::Leave, ChangedFiles::Undo, walked);
    }
    name_originals(journal, walked);

    std::vector<std::string> problems;
    std::vector<std::uint64_t> finished;
    std::vector<std::filesystem::path> restored_backups;
    for (const auto& [k, outcome] : walked) {
        JournalEntry& entry = journal.entries[k];
        const std::filesystem::path target(entry.target_path);
        auto kept_text = [&](const std::string& why) {
            return shown(target) + ": " + why + ", backup kept at " + shown(*entry.backup_path);
        };
        switch (outcome.kind) {
            case Undone::Finished:
                if (outcome.restored && entry.backup_path)
                    restored_backups.push_back(*entry.backup_path);
                reset_entry(entry);
                finished.push_back(k);
                break;
            case Undone::Kept:
                problems.push_back(kept_text("changed since it was placed, left as it is"));
                break;
            case Undone::CopyFailed:
                problems.push_back(kept_text("could not restore original (" + outcome.error + ")"));
                break;
            case Undone::VerifyFailed:
                problems.push_back(kept_text("restored file failed verification"));
                break;
            case Undone::NotRemoved:
                problems.push_back(shown(target) + ": " + outcome.error);
                break;
            case Undone::Gone:
            case Undone::Outside:
                break;  // no folder test here
        }
    }
    auto persisted = persist_entries(journal, finished);
    if (!persisted) {
        problems.push_back("journal: " + persisted.error().text());
        return {std::move(journal), std::move(problems)};
    }
    if (!restored_backups.empty()) {
        discard(env.sync_file_systems(written_file_systems(journal)), "best effort");
        delete_restored_backups(env, restored_backups);
    }
    return {std::move(journal), std::move(problems)};
}

}  // namespace kestova
