#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "deploy/journal.h"

namespace kestova {

struct RestoreReport {
    std::vector<std::string> blocked;     // English: existing targets left in place
    std::vector<std::string> unrestored;  // Persian: originals not put back, backup kept
    std::uint64_t restored = 0;
    std::uint64_t removed = 0;
};

// The fixed header of BACKUP-README.txt (three lines and an empty one, CR LF).
std::string backup_readme_header();

// Undoes a whole journal, last entry first, and then deletes the journal and its backups, or keeps
// them when something was left in the way. Never fails; the journal's log is closed. When nothing
// was left in the way, `before_journal_goes` runs after every file is back and before the journal
// file goes, so that what it records (a registry change) is never missed by a later start.
RestoreReport roll_back_journal(Journal& journal,
                                const std::function<void()>& before_journal_goes = {});

// Takes what the placed files hold now as what the deployment placed (an install script changed
// them as part of the install), so a rollback undoes those changes too. Written to the journal.
Status<JournalError> adopt_current_content(Journal& journal);

// Puts back only the entries of the given targets and keeps the journal going.
std::pair<Journal, std::vector<std::string>> restore_entries(
    Journal journal, const std::set<std::filesystem::path>& targets);

}  // namespace kestova
