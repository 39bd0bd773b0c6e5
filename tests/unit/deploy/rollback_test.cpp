/*
 * Checks what a rollback makes of a deployment's journal: originals come back from their backups,
 * added files go, and a backup that may still be needed is kept aside with a note. Most tests
 * write the game files, call `add_entry` for the targets, overwrite the files by hand as a
 * deployment would, and then roll back. The order matters, because `add_entry` copies what is at
 * the target at that moment. The later tests run recovery over several journals, clear the
 * recovery state and restore chosen targets.
 */
#include <gtest/gtest.h>

#include "base/stage_trace.h"
#include "deploy/journal_log.h"
#include "deploy/kept_backups.h"
#include "deploy/pipeline.h"
#include "deploy/recovery.h"
#include "deploy/rollback.h"
#include "deploy/steps.h"
#include "deploy_fixture.h"

namespace kestova::testing {
namespace {

class RollbackTest : public DeployFixture {
protected:
    // Backs up `target` (when it exists) into the journal's backup folder and records it.
    void add_entry(Journal& journal, const fs::path& target, EntryState state) {
        JournalEntry entry{target, std::nullopt, std::nullopt, state};
        auto folder = backup_dir(env_, journal.header.persistent, journal.header.session_id);
        ASSERT_TRUE(folder.ok());
        auto backup = back_up_file(env_, *folder, target);
        ASSERT_TRUE(backup.ok());
        if (*backup) {
            entry.backup_path = (*backup)->backup_path;
            entry.original_sha256 = (*backup)->original_sha256;
        }
        // Added to the list first, because `persist_entry` finds the entry by its index.
        journal.entries.push_back(entry);
        ASSERT_TRUE(persist_entry(journal, journal.entries.size() - 1).ok());
    }
    fs::path journal_file(const Journal& journal) {
        return *journal_path(env_, journal.header.persistent, journal.header.session_id);
    }
    // Builds the path apart from `backup_dir`, which `add_entry` uses, so that a change of the
    // folder layout shows up in the tests.
    fs::path backups(const Journal& journal) {
        return kestova() / (journal.header.persistent ? "install-backups" : "backups") /
               clean_session_id(journal.header.session_id);
    }
};

TEST(BackupReadme, HeaderIsThreeLinesAndAnEmptyOne) {
    std::string header = backup_readme_header();
    // Counted in bytes: a zero-width non-joiner takes three in UTF-8, so the five make up 15 of
    // the 322.
    EXPECT_EQ(header.size(), 322u);  // with its five zero-width non-joiners
    // The first CRLF ends the third line, the second is the empty line.
    EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");
    EXPECT_NE(header.find("\xe2\x80\x8c"), std::string::npos);
}

TEST_F(RollbackTest, PutsOriginalsBackAndRemovesNewFiles) {
    write_text(game_ / "old.txt", "original");
    write_text(game_ / "kept-in-place.txt", "original 2");
    write_text(game_ / "gone" / "deep.txt", "original 3");
    Journal journal = make_journal();
    add_entry(journal, game_ / "old.txt", EntryState::Deployed);
    add_entry(journal, game_ / "kept-in-place.txt", EntryState::BackedUp);  // never replaced
    add_entry(journal, game_ / "gone" / "deep.txt", EntryState::Deployed);
    add_entry(journal, game_ / "new.txt", EntryState::Deployed);
    add_entry(journal, game_ / "planned.txt", EntryState::Planned);
    write_text(game_ / "old.txt", "replaced");
    write_text(game_ / "new.txt", "added");
    write_text(game_ / "planned.txt", "not ours");
    // The folder goes as well, so the rollback has to create it again before `deep.txt` can come
    // back.
    fs::remove_all(game_ / "gone");

    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_TRUE(report.unrestored.empty());
    // The three are `old.txt`, `kept-in-place.txt` and `deep.txt`. The two removals are the
    // replacement of `old.txt` and the added `new.txt`; `deep.txt` was gone already, and a Planned
    // entry is not touched.
    EXPECT_EQ(report.restored, 3u);
    EXPECT_EQ(report.removed, 2u);  // the original never replaced is left where it is
    EXPECT_EQ(read_text(game_ / "old.txt"), "original");
    EXPECT_EQ(read_text(game_ / "kept-in-place.txt"), "original 2");
    EXPECT_EQ(read_text(game_ / "gone" / "deep.txt"), "original 3");
    EXPECT_FALSE(fs::exists(game_ / "new.txt"));
    EXPECT_EQ(read_text(game_ / "planned.txt"), "not ours");
    EXPECT_FALSE(fs::exists(journal_file(journal)));
    EXPECT_FALSE(fs::exists(backups(journal)));
}

// With `restore_on_exit` off, the rollback just tidies up: the added file stays although its entry
// is Deployed, while the journal and its backup folder go.
TEST_F(RollbackTest, JournalWithoutRestoreLeavesTheDeployment) {
    Journal journal = make_journal("skip", false);
    journal.header.restore_on_exit = false;
    add_entry(journal, game_ / "new.txt", EntryState::Deployed);
    write_text(game_ / "new.txt", "added");
    RestoreReport report = roll_back_journal(journal);
    EXPECT_EQ(report.removed, 0u);
    EXPECT_EQ(read_text(game_ / "new.txt"), "added");
    EXPECT_FALSE(fs::exists(journal_file(journal)));
    EXPECT_FALSE(fs::exists(backups(journal)));
}

// A blocked entry keeps the journal and its backups; the next rollback deletes no original that
// the first one already put back.
TEST_F(RollbackTest, BlockedEntryKeepsJournalAndLaterRollbackSparesRestoredFiles) {
    testing::TempFolder outside;
    write_text(outside.path() / "theirs.txt", "not the game's");
    write_text(game_ / "a.txt", "original a");
    Journal journal = make_journal();
    add_entry(journal, game_ / "a.txt", EntryState::Deployed);
    // Through the link, a path that reads as inside the game leads out of it, so comparing the
    // text of the paths would not be enough to block the entry.
    fs::create_directory_symlink(outside.path(), game_ / "out");
    add_entry(journal, game_ / "out" / "theirs.txt", EntryState::Deployed);
    write_text(game_ / "a.txt", "new a");

    RestoreReport report = roll_back_journal(journal);
    ASSERT_EQ(report.blocked.size(), 1u);
    EXPECT_EQ(report.blocked[0], (game_ / "out" / "theirs.txt").string() +
                                     ": outside this game's folders, left untouched");
    // The blocked entry does not hold up the other one.
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(read_text(game_ / "a.txt"), "original a");
    EXPECT_EQ(read_text(outside.path() / "theirs.txt"), "not the game's");
    ASSERT_TRUE(fs::exists(journal_file(journal)));

    // The user changes the restored file; the retry must not touch it.
    write_text(game_ / "a.txt", "user edit");
    // Without the link the path no longer leads outside, so the retry can finish and drop the
    // journal.
    fs::remove(game_ / "out");
    auto kept = load_journal(env_, journal_file(journal));
    ASSERT_TRUE(kept.ok());
    // The first rollback saved this state once the original was back. Were the entry still
    // Deployed, the retry would take the user's edit for the deployed file and undo it.
    EXPECT_EQ(kept->entries[0].state, EntryState::Planned);
    report = roll_back_journal(*kept);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_EQ(read_text(game_ / "a.txt"), "user edit");
    EXPECT_FALSE(fs::exists(journal_file(journal)));
}

// The journal file cut after its first `records` records.
void keep_records(const fs::path& path, std::size_t records) {
    std::string bytes = read_text(path);
    // The first 4 bytes belong to no record. Each record is a 4-byte length, lowest byte first,
    // and then that many bytes: with a first record of 10 bytes, `at` goes from 4 to 18.
    std::size_t at = 4;
    for (std::size_t n = 0; n < records && at + 4 <= bytes.size(); ++n) {
        std::uint32_t length = 0;
        // Goes from the highest byte down, so that each shift makes room for the next. The cast
        // keeps bytes from 0x80 up from turning negative.
        for (int b = 3; b >= 0; --b)
            length = (length << 8) | static_cast<unsigned char>(bytes[at + b]);
        at += 4 + length;
    }
    // `substr` stops at the end of the text, so a length that runs past it keeps all the bytes
    // there are.
    write_text(path, bytes.substr(0, at));
}

// A backup that no entry read from the journal accounts for goes only when its game file holds
// the same bytes or when the deployment never reached the game folder; every other one is kept
// aside with a note, as it may be the only copy of an original.
TEST_F(RollbackTest, BackupsTheJournalNoLongerNamesAreKeptUnlessSurelyNotNeeded) {
    // In the first two cases no entry read back names a backup and the game files hold the new
    // bytes, so both copies are kept. In the third, the cut copy of `a.txt` differs from its game
    // file, but nothing was placed, so it goes too. In the fourth, the BackedUp record still names
    // the copies, and the originals are put back from them.
    struct Case {
        const char* name;
        std::size_t records;  // of the deployment's journal: header, Planned, BackedUp, Deployed
        bool cut_copy;        // one copy cut short, as a crash in the backup pass leaves it
        bool placed;          // the game files hold what the deployment placed
        std::size_t kept;     // backups kept aside
    } cases[] = {
        {"lost all but its header", 1, false, true, 2},
        {"lost all but its Planned record", 2, false, true, 2},
        {"stopped while backing up", 2, true, false, 0},
        {"lost its Deployed record", 3, false, true, 0},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Each case starts from nothing; a folder kept by the case before would upset the count of
        // kept folders.
        fs::remove_all(kestova(), ec);
        fs::remove_all(game_, ec);
        write_text(game_ / "a.txt", "original a");
        write_text(game_ / "b.txt", "original b");
        Journal journal = make_journal();
        ASSERT_TRUE(
            deploy_package(journal,
                           {stored_file("a.txt", "new a", true),
                            stored_file("b.txt", "new b", true), stored_file("c.txt", "new c")},
                           std::nullopt, DeployProgressFn{}, StageTrace{})
                .ok());
        // Closed first, because the file is rewritten below and then read again from disk.
        close_log(journal);
        // Takes the game folder back to where it was before anything was placed: both originals,
        // and no `c.txt`.
        if (!c.placed) {
            write_text(game_ / "a.txt", "original a");
            write_text(game_ / "b.txt", "original b");
            fs::remove(game_ / "c.txt");
        }
        // The journal in memory still knows where the copy is; the one read back after the cut
        // does not.
        if (c.cut_copy)
            write_text(*journal.entries[0].backup_path, "orig");
        keep_records(journal_file(journal), c.records);
        auto read = load_journal(env_, journal_file(journal));
        ASSERT_TRUE(read.ok()) << c.name;

        RestoreReport report = roll_back_journal(*read);
        EXPECT_TRUE(report.blocked.empty()) << c.name;
        EXPECT_FALSE(fs::exists(journal_file(journal))) << c.name;
        EXPECT_FALSE(fs::exists(backups(journal))) << c.name;
        auto kept = kept_backup_folders(env_);
        // All the copies kept from one rollback share a folder: two backups make one folder, but
        // two lines in the report.
        ASSERT_EQ(kept.size(), c.kept > 0 ? 1u : 0u) << c.name;
        if (c.kept == 0)
            continue;
        EXPECT_EQ(report.unrestored.size(), c.kept) << c.name;
        EXPECT_EQ(read_text(kept[0] / backup_file_name(game_ / "a.txt")), "original a") << c.name;
        EXPECT_EQ(read_text(kept[0] / backup_file_name(game_ / "b.txt")), "original b") << c.name;
        std::string note = read_text(kept[0] / kBackupReadmeName);
        // The note must give the path the copy has now, not the one it was moved from.
        EXPECT_NE(note.find((kept[0] / backup_file_name(game_ / "a.txt")).string()),
                  std::string::npos)
            << c.name;
    }
}

TEST_F(RollbackTest, OriginalsThatCannotBePutBackStayWithANote) {
    write_text(game_ / "x" / "y.txt", "original y");
    write_text(game_ / "m.txt", "original m");
    write_text(game_ / "w.txt", "original w");
    Journal journal = make_journal();
    add_entry(journal, game_ / "x" / "y.txt", EntryState::Deployed);
    add_entry(journal, game_ / "m.txt", EntryState::Deployed);
    add_entry(journal, game_ / "w.txt", EntryState::Deployed);
    fs::remove_all(game_ / "x");
    write_text(game_ / "x", "a file where the folder was");  // the copy cannot be made
    fs::remove(*journal.entries[1].backup_path);             // a lost backup
    write_text(*journal.entries[2].backup_path, "damaged");  // a wrong backup
    write_text(game_ / "m.txt", "new m");
    write_text(game_ / "w.txt", "new w");

    RestoreReport report = roll_back_journal(journal);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_EQ(report.restored, 0u);
    ASSERT_EQ(report.unrestored.size(), 3u);
    // The folder is kept aside, and the texts name the backups where they are now.
    const fs::path kept = backups(journal).string() + "-kept-1";
    // Just the folder changes and the file names stay, so the new paths follow from the old ones.
    for (auto& entry : journal.entries)
        entry.backup_path = kept / fs::path(*entry.backup_path).filename();
    // Nothing is deleted for an original that cannot come back.
    EXPECT_EQ(read_text(game_ / "m.txt"), "new m");
    EXPECT_EQ(read_text(game_ / "w.txt"), "new w");
    // `w.txt` is the last entry and comes first in the report. The backup exists, but its bytes do
    // not match the hash in the entry.
    EXPECT_EQ(
        report.unrestored[0],
        (game_ / "w.txt").string() +
            " — نسخه بازگردانده‌شده تایید نشد؛ پشتیبان در " +
            *journal.entries[2].backup_path + " نگه داشته شد");
    EXPECT_NE(report.unrestored[2].find(" — بازگردانی ناموفق ("), std::string::npos);
    EXPECT_FALSE(fs::exists(journal_file(journal)));
    std::string note = read_text(kept / "BACKUP-README.txt");
    // The note is the header and then the report's lines in the same order, each ended by CRLF.
    EXPECT_EQ(note, backup_readme_header() + report.unrestored[0] + "\r\n" + report.unrestored[1] +
                        "\r\n" + report.unrestored[2] + "\r\n");
    EXPECT_EQ(read_text(*journal.entries[0].backup_path), "original y");

    // A later deployment of the same session and its rollback keep that folder.
    write_text(game_ / "z.txt", "original z");
    // The session id is the same, so the new backups go under the old folder name. The rollback
    // clears that folder and must spare the one with the suffix.
    Journal next = make_journal();
    add_entry(next, game_ / "z.txt", EntryState::Deployed);
    write_text(game_ / "z.txt", "new z");
    report = roll_back_journal(next);
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(read_text(*journal.entries[0].backup_path), "original y");
    EXPECT_TRUE(fs::exists(kept / "BACKUP-README.txt"));
}

// A planted journal cannot make the rollback delete or write outside the backup folders and the
// game's folders.
TEST_F(RollbackTest, PlantedJournalWithEscapingSessionIdDeletesNothingOutside) {
    // Files where a path climbing out with `../../x` could end up, and one in another session's
    // backups.
    write_text(data_.path() / "x" / "precious.txt", "keep");
    write_text(kestova() / "x" / "precious.txt", "keep");
    write_text(kestova() / "backups" / "other" / "b.txt", "keep");
    testing::TempFolder elsewhere;
    write_text(elsewhere.path() / "victim.txt", "keep");
    // Both values are tried, as a journal that restores nothing still clears its backup folder,
    // and that path comes from the session id.
    for (bool restore : {true, false}) {
        // The first entry passes an outside file off as an added one, which a rollback would
        // delete. The second names an outside file as the backup of a game file and gives its
        // right hash, so the hash check alone would accept it.
        std::string planted =
            R"({"session_id":"../../x","game_id":1,"package_id":2,"main_root":")" + game_.string() +
            R"(","restore_on_exit":)" + (restore ? "true" : "false") +
            R"(,"persistent":false,"entries":[{"target_path":")" +
            (elsewhere.path() / "victim.txt").string() +
            R"(","backup_path":null,)"
            R"("original_sha256":null,"state":"Deployed"},{"target_path":")" +
            (game_ / "g.txt").string() + R"(","backup_path":")" +
            (elsewhere.path() / "victim.txt").string() + R"(","original_sha256":")" +
            sha256_hex("keep") + R"(","state":"Deployed"}]})";
        write_text(*journal_dir(env_, false) / "planted.journal", planted);
        auto lines = recover_journals(data_.env(), {});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(read_text(data_.path() / "x" / "precious.txt"), "keep");
        EXPECT_EQ(read_text(kestova() / "x" / "precious.txt"), "keep");
        EXPECT_EQ(read_text(kestova() / "backups" / "other" / "b.txt"), "keep");
        EXPECT_EQ(read_text(elsewhere.path() / "victim.txt"), "keep");
        // A session id cleaned down to nothing would name `backups` itself, so the folder has to
        // be there still.
        EXPECT_TRUE(fs::is_directory(kestova() / "backups"));
        // Cleared by hand so that the second round starts from the same files; `remove` does not
        // throw for a file that is not there.
        fs::remove(*journal_dir(env_, false) / "planted.journal");
        fs::remove(game_ / "g.txt");
    }
}

TEST_F(RollbackTest, RecoveryLinesAndSkipSet) {
    write_text(game_ / "a.txt", "original");
    Journal first = make_journal("first", false);
    add_entry(first, game_ / "a.txt", EntryState::Deployed);
    write_text(game_ / "a.txt", "new");
    Journal live = make_journal("live", false);
    add_entry(live, game_ / "live.txt", EntryState::Deployed);
    write_text(game_ / "live.txt", "running game");
    Journal blocked = make_journal("blocked", false);
    // Added by hand, as `add_entry` would back the file up first. The target is outside the game's
    // folders, so recovery has to leave it alone.
    blocked.entries.push_back({"/etc/hostname", std::nullopt, std::nullopt, EntryState::Deployed});
    ASSERT_TRUE(persist_entry(blocked, 0).ok());
    close_log(first);
    close_log(live);
    close_log(blocked);

    EXPECT_EQ(pending_journal_count(data_.env()), 3u);
    auto lines = recover_journals(data_.env(), {"live"});
    // Sorted, so that the test does not depend on the order in which the journals are read. The
    // skipped one gives no line: three journals, two lines.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "بازیابی خودکار: 1 فایل بازی به حالت اصلی بازگردانده شد.");
    EXPECT_EQ(lines[1], "بازیابی ناقص از نشست قبلی (" + journal_file(blocked).string() +
                            "): 1 فایل قابل حذف نبود");
    EXPECT_EQ(read_text(game_ / "a.txt"), "original");
    EXPECT_EQ(read_text(game_ / "live.txt"), "running game");
    // Of the three, just `first` is finished; the live journal and the blocked one stay for a
    // later recovery.
    EXPECT_EQ(pending_journal_count(data_.env()), 2u);
}

TEST_F(RollbackTest, ClearingTheRecoveryStateKeepsInstallationRecords) {
    Journal leftover = make_journal("left", false);
    add_entry(leftover, game_ / "n.txt", EntryState::Deployed);
    Journal install = make_journal();
    add_entry(install, game_ / "m.txt", EntryState::Deployed);
    bool forgotten = false;
    auto refuse = [](const std::function<void()>&) { return false; };
    auto idle = [](const std::function<void()>& body) {
        body();
        return true;
    };
    auto refused = clear_recovery_state(data_.env(), refuse, [&] { forgotten = true; });
    ASSERT_FALSE(refused.ok());
    // `rfind` from position 0 can match just at the start, so 0 means that the text begins with
    // these words.
    EXPECT_EQ(clear_recovery_text(refused.error()).rfind("تا زمانی که", 0), 0u);
    EXPECT_TRUE(fs::exists(journal_file(leftover)));

    EXPECT_TRUE(clear_recovery_state(data_.env(), idle, [&] { forgotten = true; }).ok());
    EXPECT_TRUE(forgotten);
    EXPECT_FALSE(fs::exists(kestova() / "journals"));
    EXPECT_FALSE(fs::exists(kestova() / "backups"));
    EXPECT_TRUE(fs::exists(journal_file(install)));
    EXPECT_TRUE(fs::exists(kestova() / "install-backups" / "install-42"));
    // The installation's journal is still on disk, so the 0 shows that such records are not
    // counted as pending.
    EXPECT_EQ(pending_journal_count(data_.env()), 0u);

    NoDataRoot none;
    auto no_folder = clear_recovery_state(none.env(), idle, {});
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(clear_recovery_text(no_folder.error()), "Local AppData not found");
}

TEST_F(RollbackTest, RestoreEntriesPutsBackOnlyTheChosenTargets) {
    write_text(game_ / "a.txt", "original a");
    write_text(game_ / "b.txt", "original b");
    Journal journal = make_journal();
    add_entry(journal, game_ / "a.txt", EntryState::Deployed);
    add_entry(journal, game_ / "b.txt", EntryState::Deployed);
    add_entry(journal, game_ / "s.txt", EntryState::Deployed);
    write_text(game_ / "a.txt", "new a");
    write_text(game_ / "b.txt", "new b");
    write_text(game_ / "s.txt", "staged");
    // The journal is moved in and comes back as `after`, so `journal` is not to be used below.
    // `a.txt` has a backup and is put back; `s.txt` has none and is deleted.
    auto [after, problems] =
        restore_entries(std::move(journal), {game_ / "a.txt", game_ / "s.txt"});
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(read_text(game_ / "a.txt"), "original a");
    EXPECT_EQ(read_text(game_ / "b.txt"), "new b");
    EXPECT_FALSE(fs::exists(game_ / "s.txt"));
    auto disk = load_journal(env_, journal_file(after));
    ASSERT_TRUE(disk.ok());
    // Planned and without a backup, the entry gives a later rollback nothing to do for `a.txt`,
    // while `b.txt` stays Deployed and can still be undone.
    EXPECT_EQ(disk->entries[0].state, EntryState::Planned);
    EXPECT_FALSE(disk->entries[0].backup_path.has_value());
    EXPECT_EQ(disk->entries[1].state, EntryState::Deployed);
    EXPECT_EQ(disk->entries[2].state, EntryState::Planned);
    // The journal comes back with its log, so more can be recorded in it.
    EXPECT_NE(after.log, nullptr);
}

}  // namespace
}  // namespace kestova::testing
