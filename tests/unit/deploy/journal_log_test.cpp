/*
 * Takes journals through real files: persisting entries, closing and reopening logs, naming files
 * by session, scanning a folder and rolling back. A Journal starts as plain memory; persisting an
 * entry that exists opens its log and creates the file, and later calls write through that same
 * log until close_log shuts it. A loaded journal has no log yet, so writing to it starts over. The
 * last two tests leave journals behind for the folder scan and for a rollback that has only the
 * disk to go by.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "deploy/journal_log.h"
#include "deploy/rollback.h"
#include "deploy/steps.h"
#include "deploy_fixture.h"

namespace kestova::testing {
namespace {

class JournalLogTest : public DeployFixture {
protected:
    // Fills the journal in memory only: the game files are not created, and journal.log stays null
    // until something is persisted.
    Journal with_entries(std::size_t n) {
        Journal journal = make_journal("s-1", false);
        for (std::size_t i = 0; i < n; ++i) {
            journal.entries.push_back({game_ / ("f" + std::to_string(i)), std::nullopt,
                                       std::nullopt, EntryState::Planned});
        }
        return journal;
    }
    fs::path file_of(const Journal& journal) {
        return *journal_path(env_, journal.header.persistent, journal.header.session_id);
    }
};

TEST_F(JournalLogTest, PersistWritesNothingWithoutEntries) {
    Journal journal = with_entries(2);
    // With two entries the valid indexes are 0 and 1. An empty list, indexes past the end and
    // empty or out-of-reach ranges all count as success, and none may create a file holding just a
    // header.
    EXPECT_TRUE(persist_entries(journal, {}).ok());
    EXPECT_TRUE(persist_entries(journal, {2, 5}).ok());
    EXPECT_TRUE(persist_entry(journal, 2).ok());
    EXPECT_TRUE(persist_entry_range(journal, 1, 1).ok());
    EXPECT_TRUE(persist_entry_range(journal, 4, 9).ok());
    EXPECT_FALSE(fs::exists(file_of(journal)));
    EXPECT_EQ(journal.log, nullptr);
}

TEST_F(JournalLogTest, RecordsRoundTripThroughOneLog) {
    Journal journal = with_entries(3);
    // The end of the range is cut to the three entries there are. Afterwards open_log must hand
    // back the same log, since a second one would start the file over.
    ASSERT_TRUE(persist_entry_range(journal, 0, 9).ok());
    auto log = journal.log;
    auto again = open_log(journal);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, log);
    journal.entries[1].state = EntryState::Deployed;
    journal.entries[1].backup_path = "/b/1";
    journal.entries[1].original_sha256 = std::string(64, 'c');
    ASSERT_TRUE(persist_entry(journal, 1).ok());

    std::string bytes = read_text(file_of(journal));
    EXPECT_EQ(bytes.substr(0, 4), "KVJ2");
    // The magic stands once at the front, so the second persist added records and did not begin a
    // new file.
    EXPECT_EQ(bytes.find("KVJ2", 4), std::string::npos);
    auto read = load_journal(env_, file_of(journal));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->header, journal.header);
    EXPECT_EQ(read->entries, journal.entries);
}

// A batch is encoded, protected and framed a piece at a time: however many entries it has, no
// record grows with it, and the batch reads back whole.
TEST_F(JournalLogTest, ABigBatchIsWrittenInRecordsOfBoundedSizeAndReadsBackWhole) {
    Journal journal = make_journal("s-1", false);
    const std::string long_name(180, 'n');
    for (std::size_t i = 0; i < 20000; ++i) {
        journal.entries.push_back({game_ / (long_name + std::to_string(i)), std::nullopt,
                                   std::nullopt, EntryState::Planned, std::string(64, 'a')});
    }
    ASSERT_TRUE(persist_entry_range(journal, 0, journal.entries.size()).ok());

    std::string bytes = read_text(file_of(journal));
    std::size_t records = 0, largest = 0;
    // Walks the frames by hand: skip the four magic bytes, read a length, jump over its payload.
    // The cast to unsigned char matters, because a negative char would spread its sign over the
    // higher length bytes. The names and 64-character strings alone come to 20000 * 244 = 4880000
    // bytes, so a single record would break the limit checked below.
    for (std::size_t at = 4; at + 4 <= bytes.size();) {
        std::uint32_t length = 0;
        for (int k = 0; k < 4; ++k)
            length |= std::uint32_t{static_cast<unsigned char>(bytes[at + k])} << (8 * k);
        largest = std::max<std::size_t>(largest, length);
        ++records;
        at += 4 + length;
    }
    EXPECT_GT(records, 10u);
    EXPECT_LT(largest, std::size_t{1} << 20);
    auto read = load_journal(env_, file_of(journal));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->entries, journal.entries);
}

TEST_F(JournalLogTest, ClosedLogRefusesWritesAndReopenStartsOver) {
    Journal journal = with_entries(2);
    ASSERT_TRUE(persist_entry_range(journal, 0, 2).ok());
    close_log(journal);
    std::string before = read_text(file_of(journal));
    auto refused = persist_entry(journal, 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, JournalError::Kind::Closed);
    EXPECT_EQ(refused.error().text(), "the journal log has been closed");
    EXPECT_EQ(read_text(file_of(journal)), before);

    // The loaded journal is not bound to the closed log, so this write is accepted, but it starts
    // over: only entry 1 reads back and slot 0 is an empty filler. Code that goes on with a loaded
    // journal must persist each entry it still needs.
    auto loaded = load_journal(env_, file_of(journal));
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(persist_entry(*loaded, 1).ok());
    auto reread = load_journal(env_, file_of(journal));
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->entries.size(), 2u);
    EXPECT_TRUE(reread->entries[0].target_path.empty());  // only the record written since
}

TEST_F(JournalLogTest, SessionIdsAreCleanedForFileAndBackupNames) {
    // Cleaning drops spaces, slashes and dots and keeps at most 64 characters, so an id cannot
    // climb out of its folder. Different ids can end up with one name: "../../x" and "x" both give
    // "x".
    struct Case {
        std::string id;
        std::string cleaned;
    } cases[] = {{"install-42", "install-42"},
                 {"a b/c.d", "abcd"},
                 {std::string(80, 'x'), std::string(64, 'x')},
                 {"../../x", "x"},
                 {". .", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(clean_session_id(c.id), c.cleaned);
        EXPECT_EQ(journal_path(env_, false, c.id)->filename(), c.cleaned + ".journal");
    }
    EXPECT_EQ(*backup_dir(env_, true, "install-42"), kestova() / "install-backups" / "install-42");
    EXPECT_TRUE(fs::is_directory(kestova() / "install-backups" / "install-42"));
    EXPECT_EQ(*backup_dir(env_, false, "../../x"), kestova() / "backups" / "x");
    // Nothing is left of this id after cleaning, and an empty name would mean the backup root
    // itself, so it is refused.
    EXPECT_EQ(backup_dir(env_, false, "..").error().kind, InstallError::Kind::UnsafePath);
    EXPECT_TRUE(is_inside_backup_roots(env_, kestova() / "backups" / "x"));
    // The root does not count as inside itself, and a path that steps out again through ".." is
    // judged by where it ends.
    EXPECT_FALSE(is_inside_backup_roots(env_, kestova() / "backups"));
    EXPECT_FALSE(is_inside_backup_roots(env_, kestova() / "backups" / ".." / "journals"));
}

TEST_F(JournalLogTest, ScanKeepsReadableJournalsAndMovesUnreadableAside) {
    Journal a = with_entries(1);
    a.header.session_id = "a";
    ASSERT_TRUE(persist_entry(a, 0).ok());
    fs::path dir = *journal_dir(env_, false);
    // Only b.journal is taken for an unreadable journal and renamed. The suffix match is
    // case-sensitive, and a file already set aside is not given a second .corrupt.
    write_text(dir / "b.journal", "garbage");
    write_text(dir / "c.JOURNAL", "garbage");
    write_text(dir / "d.journal.corrupt", "garbage");
    write_text(dir / ".journal", "garbage");
    auto scanned = scan_journals(env_);
    ASSERT_TRUE(scanned.ok());
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ((*scanned)[0].path.filename(), "a.journal");
    EXPECT_FALSE(fs::exists(dir / "b.journal"));
    EXPECT_TRUE(fs::exists(dir / "b.journal.corrupt"));
    EXPECT_TRUE(fs::exists(dir / "c.JOURNAL"));
    EXPECT_TRUE(fs::exists(dir / "d.journal.corrupt"));
    EXPECT_TRUE(delete_journal_file(env_, false, "never-written").ok());
}

// A journal written by one process (which ends without closing anything) is rolled back by
// another, and a torn last record rolls back what the whole records say.
TEST_F(JournalLogTest, JournalOfAnotherProcessWithTornTailIsRolledBack) {
    write_text(game_ / "old.txt", "original");
    Journal journal = make_journal("crashed", false);
    // The child works on its own copy of the journal, so the parent learns of the changes only by
    // loading the file. The child keeps the deployment's order: Planned entries on disk, then the
    // backup, then BackedUp on disk, then the game files. _exit skips destructors, and the codes 2
    // to 4 tell which step failed.
    pid_t child = ::fork();
    if (child == 0) {
        auto folder = backup_dir(env_, false, journal.header.session_id);
        journal.entries.push_back(
            {game_ / "old.txt", std::nullopt, std::nullopt, EntryState::Planned});
        journal.entries.push_back(
            {game_ / "new.txt", std::nullopt, std::nullopt, EntryState::Planned});
        if (!folder || !persist_entry_range(journal, 0, 2))
            _exit(2);
        auto backup = back_up_file(env_, *folder, game_ / "old.txt");
        if (!backup || !*backup)
            _exit(3);
        journal.entries[0].backup_path = (*backup)->backup_path;
        journal.entries[0].original_sha256 = (*backup)->original_sha256;
        journal.entries[0].state = EntryState::BackedUp;
        journal.entries[1].state = EntryState::BackedUp;
        if (!persist_entries(journal, {0, 1}))
            _exit(4);
        write_text(game_ / "old.txt", "replaced");
        write_text(game_ / "new.txt", "added");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Tear a third record: its length says more than the file holds.
    fs::path file = *journal_path(env_, false, "crashed");
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        // The length bytes say 0x40, or 64, but the 17 bytes written leave only 13 for the
        // payload.
        out << std::string("\x40\x00\x00\x00{\"k\":\"e\",\"v\":[", 17);
    }
    auto loaded = load_journal(env_, file);
    ASSERT_TRUE(loaded.ok());
    RestoreReport report = roll_back_journal(*loaded);
    EXPECT_TRUE(report.blocked.empty());
    EXPECT_EQ(report.restored, 1u);
    EXPECT_EQ(report.removed, 2u);
    EXPECT_EQ(read_text(game_ / "old.txt"), "original");
    EXPECT_FALSE(fs::exists(game_ / "new.txt"));
    // A rollback with nothing blocked also removes its own traces, the journal and the session's
    // backup folder.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(kestova() / "backups" / "crashed"));
}

}  // namespace
}  // namespace kestova::testing
