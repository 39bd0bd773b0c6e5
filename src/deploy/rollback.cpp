#include "deploy/rollback.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "deploy/file_ops.h"
#include "deploy/game_path.h"
#include "deploy/journal_log.h"
#include "deploy/steps.h"
#include "util/file_write.h"
#include "util/sha256.h"

namespace kestova {
namespace {

constexpr const char* kReadmeName = "BACKUP-README.txt";

std::string shown(const std::filesystem::path& path) {
    return path.string();
}

std::string copy_text(const std::filesystem::path& target, const std::string& error,
                      const std::filesystem::path& backup) {
    return shown(target) + " — بازگردانی ناموفق (" + error + "); پشتیبان در " + shown(backup) +
           " نگه داشته شد";
}

std::string verification_text(const std::filesystem::path& target,
                              const std::filesystem::path& backup) {
    return shown(target) + " — نسخه بازگردانده‌شده تایید نشد؛ پشتیبان در " + shown(backup) +
           " نگه داشته شد";
}

bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::filesystem::path> canonical_roots(const Journal& journal) {
    std::vector<std::filesystem::path> roots;
    std::error_code ec;
    auto main = std::filesystem::canonical(journal.main_root, ec);
    if (!ec)
        roots.push_back(main);
    if (journal.mod_root) {
        auto mod = std::filesystem::canonical(*journal.mod_root, ec);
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

// An existing target by its resolved path; a missing one by its nearest existing folder, so
// that a journal can never make the rollback write outside the game's folders.
bool target_inside(const std::filesystem::path& target,
                   const std::vector<std::filesystem::path>& roots) {
    std::error_code ec;
    if (exists_no_follow(target)) {
        auto canonical = std::filesystem::canonical(target, ec);
        return !ec && inside_any(canonical, roots);
    }
    auto folder = target.parent_path();
    while (!folder.empty() && !exists_no_follow(folder)) {
        if (folder == folder.parent_path())
            break;
        folder = folder.parent_path();
    }
    auto canonical = std::filesystem::canonical(folder, ec);
    return !ec && inside_any(canonical, roots);
}

// Mod activation edits dlc_load.json beside the mod folder, outside both roots; that one file
// of the journal is taken back too.
bool is_mod_list_of(const Journal& journal, const std::filesystem::path& target) {
    if (!journal.mod_root || target.filename() != "dlc_load.json")
        return false;
    std::error_code ec;
    auto mod = std::filesystem::canonical(*journal.mod_root, ec);
    if (ec || mod == mod.root_path())
        return false;
    auto folder = std::filesystem::canonical(target.parent_path(), ec);
    if (ec || folder != mod.parent_path())
        return false;
    auto canonical = std::filesystem::weakly_canonical(target, ec);
    return !ec && canonical == folder / "dlc_load.json";
}

struct Backup {
    std::string bytes;
    mode_t mode = 0644;
};

// The backup's bytes when they match the digest taken at backup time.
Result<Backup, std::string> read_backup(const JournalEntry& entry) {
    struct stat st;
    if (::stat(entry.backup_path->c_str(), &st) != 0)
        return fail(IoError::last().text());
    auto bytes = read_file(*entry.backup_path);
    if (!bytes)
        return fail(bytes.error().text());
    return Backup{std::move(bytes).value(), static_cast<mode_t>(st.st_mode & 07777)};
}

bool digest_matches(const JournalEntry& entry, std::string_view bytes) {
    return entry.original_sha256 && sha256_hex(bytes) == *entry.original_sha256;
}

// Writes the original back and checks it on disk; the error text when the copy failed, and
// false for a failed check.
Result<bool, std::string> write_back(const JournalEntry& entry, const Backup& backup) {
    auto written = fileops::write_file_with_mode(entry.target_path, backup.bytes, backup.mode);
    if (!written)
        return fail(written.error().text());
    // The backup's bytes matched the digest already, so equal bytes mean an equal digest.
    auto reread = read_file(entry.target_path);
    return reread && *reread == backup.bytes;
}

void delete_restored_backups(const std::vector<std::filesystem::path>& backups) {
    for (const auto& path : backups) {
        // Only a copy inside the backup folders: a journal never makes us delete anything else.
        if (is_inside_backup_roots(path))
            (void)fileops::remove_file(path);
    }
}

// Removes the folder unless an earlier rollback left originals (and their note) in it.
void discard_backup_folder(const std::filesystem::path& folder) {
    if (!is_inside_backup_roots(folder))
        return;
    if (exists_no_follow(folder / kReadmeName))
        return;
    (void)fileops::remove_tree(folder);
}

void reset_entry(JournalEntry& entry) {
    entry.state = EntryState::Planned;
    entry.backup_path.reset();
    entry.original_sha256.reset();
}

}  // namespace

std::string backup_readme_header() {
    return "فایل‌های اصلی بازی که هنگام حذف فارسی‌ساز قابل بازگردانی نبودند.\r\n"
           "هر خط مسیر فایل در بازی و محل نسخه پشتیبان آن را نشان می‌دهد.\r\n"
           "می‌توانید آن‌ها را دستی به مسیرشان برگردانید.\r\n"
           "\r\n";
}

RestoreReport roll_back_journal(Journal& journal) {
    RestoreReport report;
    close_log(journal);
    if (!journal.restore_on_exit && !journal.persistent) {
        (void)delete_journal_file(false, journal.session_id);
        if (auto folder = backup_dir_path(false, journal.session_id))
            discard_backup_folder(*folder);
        return report;
    }

    const auto roots = canonical_roots(journal);
    std::vector<std::uint64_t> finished;
    std::vector<std::filesystem::path> restored_backups;
    for (std::size_t k = journal.entries.size(); k-- > 0;) {
        JournalEntry& entry = journal.entries[k];
        if (entry.state == EntryState::Planned || entry.target_path.empty())
            continue;
        const auto& target = entry.target_path;
        if (!target_inside(target, roots) && !is_mod_list_of(journal, target)) {
            report.blocked.push_back(shown(target) +
                                     ": outside this game's folders, left untouched");
            continue;
        }
        // The original is read and checked before anything in its place is deleted: a missing
        // or wrong backup never costs the file that is there.
        std::optional<Backup> backup;
        if (entry.backup_path) {
            auto read = read_backup(entry);
            if (!read) {
                report.unrestored.push_back(copy_text(target, read.error(), *entry.backup_path));
                continue;
            }
            if (!digest_matches(entry, read->bytes)) {
                report.unrestored.push_back(verification_text(target, *entry.backup_path));
                continue;
            }
            backup = std::move(read).value();
        }
        if (exists_no_follow(target)) {
            make_writable(target);
            auto removed = fileops::remove_file(target);
            if (!removed) {
                report.blocked.push_back(shown(target) + ": " + removed.error().text());
                continue;
            }
            ++report.removed;
        }
        if (!backup) {
            finished.push_back(k);
            continue;
        }
        std::error_code ec;
        if (!std::filesystem::is_directory(target.parent_path(), ec)) {
            (void)fileops::make_folders(target.parent_path(), 0777);
        }
        auto put = write_back(entry, *backup);
        if (!put) {
            report.unrestored.push_back(copy_text(target, put.error(), *entry.backup_path));
            continue;
        }
        if (!put.value()) {
            report.unrestored.push_back(verification_text(target, *entry.backup_path));
            continue;
        }
        ++report.restored;
        finished.push_back(k);
        restored_backups.push_back(*entry.backup_path);
    }
    if (report.restored > 0 && !roots.empty())
        (void)fileops::sync_file_system(roots.front());

    if (!report.blocked.empty()) {
        // The journal stays for a later attempt; it must pass over what is already put back.
        for (auto k : finished)
            reset_entry(journal.entries[k]);
        if (append_entries_to_file(journal, finished))
            delete_restored_backups(restored_backups);
        return report;
    }
    for (auto k : finished)
        reset_entry(journal.entries[k]);
    // Backups go only once no journal on disk can point at them any more.
    if (!delete_journal_file(journal.persistent, journal.session_id))
        return report;
    auto folder = backup_dir_path(journal.persistent, journal.session_id);
    if (!folder)
        return report;
    if (report.unrestored.empty()) {
        delete_restored_backups(restored_backups);
        discard_backup_folder(*folder);
        return report;
    }
    delete_restored_backups(restored_backups);
    std::string note = backup_readme_header();
    for (const auto& line : report.unrestored)
        note += line + "\r\n";
    if (fileops::make_folders(*folder, 0700)) {
        (void)fileops::write_file(*folder / kReadmeName, note, 0600);
    }
    return report;
}

std::pair<Journal, std::vector<std::string>> restore_entries(
    Journal journal, const std::set<std::filesystem::path>& targets) {
    std::vector<std::string> problems;
    std::vector<std::uint64_t> finished;
    std::vector<std::filesystem::path> restored_backups;
    for (std::size_t k = journal.entries.size(); k-- > 0;) {
        JournalEntry& entry = journal.entries[k];
        if (entry.state == EntryState::Planned)
            continue;
        if (!targets.count(entry.target_path.lexically_normal()) &&
            !targets.count(entry.target_path)) {
            continue;
        }
        const auto& target = entry.target_path;
        std::optional<Backup> backup;
        if (entry.backup_path && exists_no_follow(*entry.backup_path)) {
            auto read = read_backup(entry);
            if (!read) {
                problems.push_back(shown(target) + ": could not restore original (" + read.error() +
                                   "), backup kept at " + shown(*entry.backup_path));
                continue;
            }
            if (!digest_matches(entry, read->bytes)) {
                problems.push_back(shown(target) +
                                   ": restored file failed verification, backup kept at " +
                                   shown(*entry.backup_path));
                continue;
            }
            backup = std::move(read).value();
        }
        if (exists_no_follow(target)) {
            make_writable(target);
            auto removed = fileops::remove_file(target);
            if (!removed) {
                problems.push_back(shown(target) + ": " + removed.error().text());
                continue;
            }
        }
        if (backup) {
            auto put = write_back(entry, *backup);
            if (!put) {
                problems.push_back(shown(target) + ": could not restore original (" + put.error() +
                                   "), backup kept at " + shown(*entry.backup_path));
                continue;
            }
            if (!put.value()) {
                problems.push_back(shown(target) +
                                   ": restored file failed verification, backup kept at " +
                                   shown(*entry.backup_path));
                continue;
            }
            restored_backups.push_back(*entry.backup_path);
        }
        reset_entry(entry);
        finished.push_back(k);
    }
    auto persisted = persist_entries(journal, finished);
    if (!persisted) {
        problems.push_back("journal: " + persisted.error().text());
    } else {
        delete_restored_backups(restored_backups);
    }
    return {std::move(journal), std::move(problems)};
}

}  // namespace kestova
