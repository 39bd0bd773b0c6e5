/*
 * Turns leftover journals into user-facing lines, counts them, or wipes them. Recovery passes each
 * scanned journal to roll_back_journal and words its report; clearing deletes the folders without
 * undoing anything. Clearing takes the walk mutex inside the when_idle body, so any lock held by
 * when_idle comes first, then this one.
 */
#include "deploy/recovery.h"

#include <mutex>

#include "base/data_root.h"
#include "deploy/journal_log.h"
#include "deploy/rollback.h"
#include "deploy/texts.h"
#include "platform/env.h"
#include "util/discard.h"
#include "util/placeholder.h"
#include "util/try.h"

namespace kestova {
namespace {

// Not recursive: a function holding it must not call another that takes it, or the thread
// deadlocks.
std::mutex& walk_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::vector<std::string> recover_journals(Env& env, const std::set<std::string>& skip) {
    std::lock_guard lock(walk_mutex());
    std::vector<std::string> lines;
    auto scanned = scan_journals(env);
    if (!scanned) {
        // A failed scan comes back as an ordinary line, so callers cannot tell it from a recovery
        // by type.
        lines.push_back(fill_placeholders(
            kJournalScanFailedText,
            {with_persian_cause(scanned.error().io.code, scanned.error().text())}));
        return lines;
    }
    for (auto& [path, journal] : *scanned) {
        if (!skip.empty() && skip.count(journal.header.session_id))
            continue;
        RestoreReport report = roll_back_journal(journal);
        lines.push_back(recovery_line(path, report));
    }
    return lines;
}

std::string recovery_line(const std::filesystem::path& journal_file, const RestoreReport& report) {
    // Blocked targets decide the wording: 3 restored and 2 blocked gives the partial text with 2,
    // and the 3 is not mentioned.
    if (!report.blocked.empty()) {
        return fill_placeholders(kPartialRecoveryText,
                                 {journal_file.string(), std::to_string(report.blocked.size())});
    }
    return fill_placeholders(kRecoveredText, {std::to_string(report.restored)});
}

std::optional<std::uint64_t> pending_journal_count(Env& env) {
    std::lock_guard lock(walk_mutex());
    auto scanned = scan_journals(env);
    if (!scanned)
        return std::nullopt;
    return scanned->size();
}

std::string clear_recovery_text(ClearRecoveryError error) {
    switch (error) {
        case ClearRecoveryError::NoDataFolder:
            return "Local AppData not found";
        case ClearRecoveryError::WhileInstalled:
            return kClearWhileInstalledText;
    }
    return kClearWhileInstalledText;
}

Status<ClearRecoveryError> clear_recovery_state(Env& env, const WhenIdle& when_idle,
                                                const std::function<void()>& forget_notes) {
    Status<ClearRecoveryError> cleared;
    // The body returns nothing, so a missing data folder travels out through `cleared` while `ran`
    // stays true.
    bool ran = when_idle([&] {
        auto folder = data_folder(env);
        if (!folder) {
            cleared = fail(ClearRecoveryError::NoDataFolder);
            return;
        }
        std::lock_guard lock(walk_mutex());
        discard(env.remove_tree(*folder / "journals"), "best effort");
        discard(env.remove_tree(*folder / "backups"), "best effort");
    });
    if (!ran) {
        return fail(ClearRecoveryError::WhileInstalled);
    }
    // Returns early on that failure, leaving the notes alone; failed deletions above do not stop
    // them being forgotten.
    TRY(std::move(cleared));
    if (forget_notes)
        forget_notes();
    return {};
}

}  // namespace kestova
