/*
 * Deploys zip archives into a temporary game folder and checks the files they expand to, the
 * journal entries and the way back. A test usually takes a snapshot, makes a journal, calls
 * deploy, looks at the folder and at the journal on disk, then calls roll_back and compares with
 * the snapshot. Archives come from fixtures or from stored_zip. The later tests control the free
 * space the environment reports or stop the deployment at chosen file operations.
 */
#include "deploy/zip_expand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/stage_trace.h"
#include "build_config.h"
#include "deploy/disk_room.h"
#include "deploy/journal_log.h"
#include "deploy/pipeline.h"
#include "deploy/recovery.h"
#include "deploy/rollback.h"
#include "deploy_fixture.h"
#include "support/stop_at_every_step.h"
#include "zip_builder.h"

namespace kestova::testing {
namespace {

const fs::path kFixtures = KESTOVA_ZIP_FIXTURES;

// A failed read is recorded as a test failure and gives empty bytes, so the caller goes on without
// reading a missing value.
std::string fixture(const std::string& name) {
    auto bytes = Env().read_file(kFixtures / name);
    EXPECT_TRUE(bytes.ok()) << "missing fixture " << name;
    return bytes ? *bytes : std::string();
}

// archive name -> (path -> digest) as `7z x` gave them when the fixtures were made.
std::map<std::string, std::map<std::string, std::string>> expected_digests() {
    std::map<std::string, std::map<std::string, std::string>> expected;
    std::istringstream lines(fixture("expected.tsv"));
    std::string archive, path, digest;
    // The third read takes the rest of the line as the digest; a record cut before it is left out.
    while (std::getline(lines, archive, '\t') && std::getline(lines, path, '\t') &&
           std::getline(lines, digest)) {
        expected[archive][path] = digest;
    }
    return expected;
}

// Gives a folder the same shape as one archive's part of expected_digests, so the two maps compare
// directly. The first half of a snapshot's file record is the content.
std::map<std::string, std::string> digests_below(const fs::path& folder) {
    std::map<std::string, std::string> digests;
    for (const auto& [path, file] : snapshot(folder).files)
        digests[path] = sha256_hex(file.first);
    return digests;
}

class ZipExpandTest : public DeployFixture {
protected:
    // Passes no value for the optional argument and empty progress and trace objects, so a test
    // varies just the journal and the files.
    Result<DeployOutcome, InstallError> deploy(Journal& journal,
                                               const std::vector<ManifestFile>& files) {
        return deploy_package(journal, files, std::nullopt, DeployProgressFn{}, StageTrace{});
    }

    // Rolls back as the install flow does after a failure, and checks that nothing was kept.
    void roll_back(Journal& journal) {
        // The report must name nothing blocked or unrestored, and the backup folder of this
        // session must be gone: a folder left there would mean that copies outlived the rollback.
        RestoreReport report = roll_back_journal(journal);
        EXPECT_TRUE(report.blocked.empty());
        EXPECT_TRUE(report.unrestored.empty());
        EXPECT_FALSE(fs::exists(
            *backup_dir_path(env_, journal.header.persistent, journal.header.session_id)));
    }

    // Reads the journal from its file and not from the object in memory, which shows what a
    // recovery would find. A journal that cannot be loaded gives an empty list, so the size checks
    // that follow fail in order.
    std::vector<JournalEntry> entries_on_disk(const Journal& journal) {
        auto loaded = load_journal(
            env_, *journal_path(env_, journal.header.persistent, journal.header.session_id));
        EXPECT_TRUE(loaded.ok());
        return loaded ? loaded->entries : std::vector<JournalEntry>{};
    }
};

TEST_F(ZipExpandTest, EveryGoodFixtureExpandsToWhat7zGivesAndRollsBack) {
    write_text(game_ / "keep.txt", "untouched");
    const Snapshot before = snapshot(game_);
    const auto expected = expected_digests();
    ASSERT_EQ(expected.size(), 16u);
    std::vector<ManifestFile> files;
    std::size_t members = 0;
    for (const auto& [name, digests] : expected) {
        // Each archive gets a folder of its own, which keeps its members apart from the others.
        // The upper-case extension must be recognised as well.
        files.push_back(stored_file(name + "/Pack.ZIP", fixture(name + ".zip")));
        members += digests.size();
    }
    Journal journal = make_journal();
    auto outcome = deploy(journal, files);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    for (const auto& [name, digests] : expected)
        EXPECT_EQ(digests_below(game_ / name), digests) << name;  // the archive is gone
    // One entry for each archive and one for each file in it; folder members add none.
    EXPECT_EQ(journal.entries.size(), files.size() + members);
    for (const auto& entry : entries_on_disk(journal))
        EXPECT_EQ(entry.state, EntryState::Deployed) << entry.target_path;

    roll_back(journal);
    EXPECT_EQ(snapshot(game_), before);
}

TEST_F(ZipExpandTest, WhatIsNoArchiveOrHoldsNoFileStaysAsPlaced) {
    // More members than a plain end record counts, all folder entries in either spelling.
    std::vector<ZipEntrySpec> folders_only(70000, ZipEntrySpec{"empty/", ""});
    // The backslash spelling must count as a folder too: taken for a file, this one member would
    // be enough to make the archive expand.
    folders_only.back() = ZipEntrySpec{"more\\", ""};
    // Bytes that cannot be opened as an archive are reported on stderr; an archive that opens but
    // holds no file is left in place silently.
    const struct {
        std::string rel_path;
        std::string bytes;
        bool reported;
    } cases[] = {
        {"notes.zip", "just some notes, no archive", true},
        {"Data/cut.zip", fixture("cut-directory.zip"), true},
        {"empty.zip", fixture("gen-empty.zip"), false},
        {"folders.zip", stored_zip(folders_only), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel_path);
        // A fresh folder for each case makes the file count of 1 below mean the archive alone.
        fs::remove_all(game_);
        fs::create_directories(game_);
        Journal journal = make_journal();
        ::testing::internal::CaptureStderr();
        auto outcome = deploy(journal, {stored_file(c.rel_path, c.bytes)});
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(outcome.ok()) << outcome.error().text();
        const std::string line = "[deploy] " + c.rel_path +
                                 " is named as an archive but could not be opened as one — left "
                                 "in place as an ordinary file\n";
        // The whole captured text is compared, so a second message or a message for a readable
        // archive fails the case.
        EXPECT_EQ(err, c.reported ? line : "");
        EXPECT_EQ(read_text(outcome->destinations[0]), c.bytes);
        EXPECT_EQ(snapshot(game_).files.size(), 1u);
        EXPECT_EQ(journal.entries.size(), 1u);
        EXPECT_EQ(entries_on_disk(journal).size(), 1u);
        roll_back(journal);
    }
}

TEST_F(ZipExpandTest, AFailedExpansionIsRolledBackToEveryFileAsBefore) {
    // Declared sizes the data cannot give (stored data is the content), and one past any game
    // file, however its data would decode.
    std::vector<ZipEntrySpec> huge(5, ZipEntrySpec{"big.bin", "", 0xfffffff0u});
    // 17 GiB is 18,253,611,008 bytes, past 32 bits, so stored_zip writes it in ZIP64 fields. The
    // expected text shows that the size limit refuses it, and good.txt before it must not be
    // written either.
    const ZipEntrySpec past_any_file("big.bin", "BZh91AY&SY", std::uint64_t{17} << 30, kZipBzip2);
    // What follows the # is the member's index when the member could not be opened, and its name
    // when the path, the size or the decoded data is at fault.
    const struct {
        std::string archive;
        std::string text;
        bool members_on_disk;  // the failure came after the backups were recorded
    } cases[] = {
        {fixture("infozip-encrypted.zip"), "decompression failed for Mods/p.zip#0", false},
        {fixture("gen-bad-crc.zip"),
         "decompression failed for Mods/p.zip#bad.txt (crc-32 mismatch)", true},
        {fixture("gen-evil.zip"), "unsafe destination path: Mods/p.zip#../evil.txt", false},
        {stored_zip({{"\\\\?\\C:\\a/../../../evil.txt", "x"}}),
         "unsafe destination path: Mods/p.zip#\\\\?\\C:\\a/../../../evil.txt", false},
        {stored_zip(huge), "decompression failed for Mods/p.zip#0", false},
        {stored_zip({{"good.txt", "good"}, past_any_file}),
         "archive Mods/p.zip#big.bin is too large to expand", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove_all(game_);
        // Originals that the plan and the members replace, one read-only.
        write_text(game_ / "a.txt", "original a");
        write_text(game_ / "mods" / "good-1.txt", "original good-1");
        write_text(game_ / "mods" / "text.txt", "original text");
        // A read-only original must neither stop the replacement nor be lost in the rollback.
        fs::permissions(game_ / "mods" / "text.txt", fs::perms::owner_read);
        write_text(game_ / "mods" / "p.zip", "an older file named like the archive");
        const Snapshot before = snapshot(game_);
        const std::size_t folders = folder_count(game_);
        Journal journal = make_journal();
        // The manifest says Mods while the folder on disk is mods, so the archive takes the place
        // of the older p.zip there.
        auto outcome = deploy(journal, {stored_file("a.txt", "new a", true),
                                        stored_file("Mods/p.zip", c.archive, true)});
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().text(), c.text);
        auto on_disk = entries_on_disk(journal);
        // Two entries belong to the manifest files and three to the members. The members that
        // decoded well are still BackedUp here, so one bad member keeps its companions from being
        // marked as deployed.
        if (c.members_on_disk) {
            ASSERT_EQ(on_disk.size(), 5u);
            for (std::size_t k = 2; k < 5; ++k)
                EXPECT_EQ(on_disk[k].state, EntryState::BackedUp);
            // The recorded digest is that of the game's own file, which is what the rollback has
            // to bring back.
            EXPECT_EQ(on_disk[2].original_sha256, sha256_hex("original good-1"));
        } else {
            EXPECT_EQ(on_disk.size(), 2u);
            EXPECT_EQ(journal.entries.size(), 2u);
            // A refusal at this stage must come before folders are made for members, which a
            // comparison of files alone could miss.
            EXPECT_EQ(folder_count(game_), folders);
        }
        // A failed expansion leaves the archive where it was placed; the rollback then puts the
        // older p.zip back.
        EXPECT_TRUE(fs::exists(game_ / "mods" / "p.zip"));
        EXPECT_FALSE(fs::exists(data_.path() / "evil.txt"));
        // From the folder mods, ../evil.txt would land here.
        EXPECT_FALSE(fs::exists(game_ / "evil.txt"));
        roll_back(journal);
        EXPECT_EQ(snapshot(game_), before);
    }
}

TEST_F(ZipExpandTest, MemberNamesLandInsideTheMemberFolderByTheCaseRule) {
    // Names already on disk win over the spelling in the archive: pack becomes Pack, and both Data
    // and data become DATA. Sub has no counterpart and keeps its own spelling.
    write_text(game_ / "Pack" / "DATA" / "old.txt", "old");
    write_text(game_ / "Pack" / "d.txt", "read-only original");
    fs::permissions(game_ / "Pack" / "d.txt", fs::perms::owner_read);
    const Snapshot before = snapshot(game_);
    std::string archive = stored_zip({
        {"/Data/a.txt", "a"},
        {"C:\\Data\\b.txt", "b"},
        {"C:data/Sub/c.txt", "c"},
        {"x/../c2.txt", "c2"},
        {"./D.TXT", "d"},
        {"empty/", ""},
        {"\\\\server\\share\\s.txt", "s"},
    });
    Journal journal = make_journal();
    auto outcome = deploy(journal, {stored_file("pack/archive.zip", archive)});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    Snapshot after = snapshot(game_);
    std::map<std::string, std::string> contents;
    for (const auto& [path, file] : after.files)
        contents[path] = file.first;
    // Comparing the whole map also shows that the archive is gone and that no stray file was made.
    EXPECT_EQ(contents, (std::map<std::string, std::string>{{"Pack/DATA/old.txt", "old"},
                                                            {"Pack/DATA/a.txt", "a"},
                                                            {"Pack/DATA/b.txt", "b"},
                                                            {"Pack/DATA/Sub/c.txt", "c"},
                                                            {"Pack/c2.txt", "c2"},
                                                            {"Pack/d.txt", "d"},
                                                            {"Pack/s.txt", "s"}}));
    // A folder entry creates nothing by itself, and x, cancelled by the parent step after it, is
    // not made on the way.
    EXPECT_FALSE(fs::exists(game_ / "Pack" / "empty"));
    EXPECT_FALSE(fs::exists(game_ / "Pack" / "x"));
    roll_back(journal);
    EXPECT_EQ(snapshot(game_), before);
}

TEST_F(ZipExpandTest, NoLinkOnTheWayMayLeadOutOfTheMemberFolder) {
    TempFolder outside;
    write_text(outside.path() / "target.txt", "outside");
    fs::create_directories(game_ / "pack");
    // Two links lead outside the game, one to a folder and one to a file. The third, up, stays
    // inside the game but leaves pack; it is refused too, because the boundary is the folder the
    // archive stands in.
    fs::create_directory_symlink(outside.path(), game_ / "pack" / "out");
    fs::create_symlink(outside.path() / "target.txt", game_ / "pack" / "link.txt");
    fs::create_directory_symlink(game_, game_ / "pack" / "up");
    for (const std::string name : {"out/x.txt", "link.txt", "up/a.txt"}) {
        SCOPED_TRACE(name);
        const Snapshot before = snapshot(game_);
        Journal journal = make_journal();
        auto outcome =
            deploy(journal, {stored_file("pack/p.zip", stored_zip({{name, "escaped"}}))});
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().text(), "unsafe destination path: pack/p.zip#" + name);
        // The one entry is the archive's own, so the links were examined before any member was
        // journaled.
        EXPECT_EQ(journal.entries.size(), 1u);
        roll_back(journal);
        EXPECT_EQ(snapshot(game_), before);
        // The link targets are checked directly: no file was added outside and the existing one
        // was not written through.
        EXPECT_EQ(snapshot(outside.path()).files.size(), 1u);
        EXPECT_EQ(read_text(outside.path() / "target.txt"), "outside");
    }
}

// A target named twice keeps a copy per entry; walking back, the rollback puts the copy of the
// first entry, the true original, back last.
TEST_F(ZipExpandTest, ATargetNamedTwiceGetsItsTrueOriginalBack) {
    write_text(game_ / "a.txt", "original a");
    write_text(game_ / "pack.zip", "original pack");
    const Snapshot before = snapshot(game_);
    // By the case rule a.txt and A.TXT are one target, so together with the manifest's a.txt three
    // entries name it. The member pack.zip also takes the path of the archive it comes from.
    std::string archive = stored_zip({
        {"a.txt", "member a"},
        {"A.TXT", "member A again"},
        {"pack.zip", "a member named like its archive"},
        {"b.txt", "member b"},
    });
    Journal journal = make_journal();
    auto outcome = deploy(
        journal, {stored_file("a.txt", "plan a", true), stored_file("pack.zip", archive, true)});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    // Members are written in archive order, so the later of the two stays.
    EXPECT_EQ(read_text(game_ / "a.txt"), "member A again");
    // Removing the expanded archive must not remove the member that now stands under its name.
    EXPECT_EQ(read_text(game_ / "pack.zip"), "a member named like its archive");
    EXPECT_EQ(read_text(game_ / "b.txt"), "member b");
    EXPECT_EQ(snapshot(game_).files.size(), 3u);

    // Entries 0 and 1 are the manifest files, 2 to 5 the members in archive order.
    ASSERT_EQ(journal.entries.size(), 6u);
    const auto& plan_a = journal.entries[0];
    ASSERT_TRUE(plan_a.backup_path.has_value());
    EXPECT_EQ(read_text(*plan_a.backup_path), "original a");
    // Both copies hold "plan a", even the one of entry 3, whose target receives "member a" first.
    // The copies for the members are therefore made before any member is written.
    for (std::size_t k : {2u, 3u}) {
        ASSERT_TRUE(journal.entries[k].backup_path.has_value());
        EXPECT_NE(journal.entries[k].backup_path, plan_a.backup_path);
        EXPECT_EQ(read_text(*journal.entries[k].backup_path), "plan a");
    }
    // Entry 4 replaced the archive, so its copy is the archive itself, while entry 1 keeps the
    // game's own pack.zip. Undone in reverse order, the archive returns first and the original
    // then replaces it.
    EXPECT_EQ(read_text(*journal.entries[4].backup_path), archive);
    EXPECT_EQ(read_text(*journal.entries[1].backup_path), "original pack");

    roll_back(journal);
    EXPECT_EQ(snapshot(game_), before);
}

TEST_F(ZipExpandTest, AMemberOverAFolderIsRefusedBeforeAnythingIsWritten) {
    fs::create_directories(game_ / "taken");
    Journal journal = make_journal();
    auto outcome = deploy(journal, {stored_file("p.zip", stored_zip({{"taken", "x"}}))});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text(), "unsafe destination path: p.zip#taken");
    EXPECT_EQ(journal.entries.size(), 1u);  // refused before any member is journaled
    (void)roll_back_journal(journal);
    // The folder has to outlast the rollback as well as the refusal.
    EXPECT_TRUE(fs::is_directory(game_ / "taken"));
}

// What Python's zipfile writes for 70,000 members: the count sits in a ZIP64 end record.
TEST_F(ZipExpandTest, AnArchiveOfSeventyThousandMembersExpandsWhole) {
    const std::string archive = fixture("zipfile-70000.zip");
    // Makes sure the fixture has a ZIP64 end record; without one this test would not cover that
    // way of counting.
    ASSERT_NE(archive.find(std::string("PK\x06\x06", 4)), std::string::npos);
    const Snapshot before = snapshot(game_);
    Journal journal = make_journal();
    auto outcome = deploy(journal, {stored_file("Pack/assets.zip", archive)});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();

    const Snapshot after = snapshot(game_);
    // The exact count also shows that the archive was removed after its expansion.
    ASSERT_EQ(after.files.size(), 70000u);
    std::size_t wrong = 0;
    for (const auto& [path, file] : after.files) {
        // The last nine characters are five digits and the extension: f00042.txt gives 00042,
        // which stoi turns into 42, and the file must hold "42" and a newline.
        const std::string number = path.substr(path.size() - 9, 5);  // Pack/assets/dNN/fNNNNN.txt
        // Mismatches are summed and checked once, which keeps a broad failure from printing
        // thousands of messages.
        wrong += file.first != std::to_string(std::stoi(number)) + "\n";
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(read_text(game_ / "Pack" / "assets" / "d69" / "f69999.txt"), "69999\n");
    const auto on_disk = entries_on_disk(journal);
    // The 70,000 members and the archive's own entry.
    ASSERT_EQ(on_disk.size(), 70001u);
    EXPECT_EQ(std::count_if(on_disk.begin(), on_disk.end(),
                            [](const JournalEntry& e) { return e.state == EntryState::Deployed; }),
              70001);
    roll_back(journal);
    EXPECT_EQ(snapshot(game_), before);
}

// Jars hold META-INF/LICENSE beside META-INF/license/: by the case rule one path would be both a
// file and a folder. The member is named before anything is made, and nothing of it stays.
TEST_F(ZipExpandTest, MembersMeetingAsFileAndFolderAreNamedBeforeAnythingIsWritten) {
    // The expected text goes on with the member that met the clash and then with what it met: an
    // earlier member, or a game file by its full path. Swapping the order of the two members in
    // the archive therefore swaps the two names.
    const std::string clash =
        "نام یک فایل و یک پوشه در پوشه بازی یکی می‌شود: ";
    const struct {
        std::string archive;
        std::string text;
    } cases[] = {
        {"zipfile-clash-file-first.zip",
         clash + "jar/lib.zip#META-INF/license/LICENSE.aix.txt و jar/lib.zip#META-INF/LICENSE"},
        {"zipfile-clash-folder-first.zip",
         clash + "jar/lib.zip#META-INF/LICENSE و jar/lib.zip#META-INF/license/LICENSE.aix.txt"},
        {"zipfile-clash-game-file.zip",
         clash + "jar/lib.zip#data/x.txt و " + (game_ / "jar" / "Data").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove_all(game_);
        // The member data/x.txt needs a folder where this file stands, since data and Data are one
        // name by the case rule.
        write_text(game_ / "jar" / "Data", "a game file where a member needs a folder");
        write_text(game_ / "jar" / "readme.txt", "original readme");
        const Snapshot before = snapshot(game_);
        const std::size_t folders = folder_count(game_);
        Journal journal = make_journal();
        auto outcome = deploy(journal, {stored_file("jar/lib.zip", fixture(c.archive))});
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().text(), c.text);
        // Only the archive was placed: no member, no folder, no entry of a member.
        Snapshot placed = snapshot(game_);
        // Taking the archive out of the snapshot proves that it was placed and leaves a snapshot
        // that must equal the one from before.
        EXPECT_EQ(placed.files.erase("jar/lib.zip"), 1u);
        EXPECT_EQ(placed, before);
        // Counted separately so that an empty folder made for a member does not go unnoticed.
        EXPECT_EQ(folder_count(game_), folders);
        EXPECT_EQ(entries_on_disk(journal).size(), 1u);
        roll_back(journal);
        EXPECT_EQ(snapshot(game_), before);
    }
}

// Every disk answers the free space the test gives (development builds only).
class FreeSpace {
public:
    // The probe stays installed while this object lives and calls free for each question, so the
    // answer can change during a deployment. The callables used below capture locals by reference;
    // those must outlive this object.
    FreeSpace(Env& env, std::function<std::uint64_t()> free) : env_(env) {
        env_.set_free_space_probe(
            [free](const fs::path&) -> std::optional<std::uint64_t> { return free(); });
    }
    // An empty function takes the probe away, so that the environment does not keep a callable
    // whose captured locals are gone.
    ~FreeSpace() { env_.set_free_space_probe({}); }

private:
    Env& env_;
};

// The free space probe calls this during a deployment, when files come and go. Errors are
// therefore taken as codes and not as exceptions: a file whose size cannot be read counts as
// nothing, and an error of the walk itself ends it with the sum so far.
std::uint64_t bytes_below(const fs::path& folder, const std::string& except) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code size_ec;
        const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
        if (!size_ec && it->path().filename() != except)
            total += size;
    }
    return total;
}

constexpr std::uint64_t kMiB = 1 << 20;

// The members, and the copies of the files they replace (on the same disk here), must leave the
// reserve free; the text names the archive, what is needed and what is free.
TEST_F(ZipExpandTest, AnArchiveThatWouldLeaveTooLittleRoomStopsBeforeAnythingIsMade) {
    if (!build::kDevelopment)
        GTEST_SKIP() << "the free space probe exists in development builds";
    const std::string archive = stored_zip({{"a.bin", std::string(kMiB, 'a')},
                                            {"sub/b.bin", std::string(kMiB, 'b')},
                                            {"c.bin", std::string(kMiB, 'c')}});
    const std::string room = "فضای خالی دیسک برای باز کردن بایگانی کافی نیست: pack/p.zip — ";
    // The reserve makes up 128 of the megabytes in these texts. Three members need 131; one byte
    // less free is shown as 130, rounded down. A replaced file of 2 MiB needs a copy too, which
    // raises the need to 133, and exactly that much free is enough.
    const struct {
        std::uint64_t original;  // size of a game file a member replaces
        std::uint64_t free;
        std::string text;  // empty: the expansion succeeds
    } cases[] = {
        {0, 3 * kMiB + kDiskReserve, ""},
        {0, 3 * kMiB + kDiskReserve - 1, "131 مگابایت لازم است و 130 مگابایت در "},
        {2 * kMiB, 3 * kMiB + kDiskReserve, "133 مگابایت لازم است و 131 مگابایت در "},
        {2 * kMiB, 5 * kMiB + kDiskReserve, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        fs::remove_all(game_);
        fs::create_directories(game_ / "pack");
        if (c.original > 0)
            write_text(game_ / "pack" / "a.bin", std::string(c.original, 'o'));
        const Snapshot before = snapshot(game_);
        const std::size_t folders = folder_count(game_);
        FreeSpace free(env_, [&] { return c.free; });
        Journal journal = make_journal();
        auto outcome = deploy(journal, {stored_file("pack/p.zip", archive)});
        if (c.text.empty()) {
            ASSERT_TRUE(outcome.ok()) << outcome.error().text();
            EXPECT_EQ(read_text(game_ / "pack" / "sub" / "b.bin"), std::string(kMiB, 'b'));
        } else {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error().text(),
                      room + c.text + (game_ / "pack").string() + " آزاد است");
            // The archive is the one entry on disk, so the room was checked before the members
            // were journaled.
            EXPECT_EQ(entries_on_disk(journal).size(), 1u);
            EXPECT_EQ(folder_count(game_), folders);
            EXPECT_EQ(read_text(game_ / "pack" / "p.zip"), archive);
        }
        roll_back(journal);
        EXPECT_EQ(snapshot(game_), before);
    }
}

// Another program fills the disk twice as fast as the members are written: the expansion stops
// in the middle of a member, and the rollback leaves the folder as it was.
TEST_F(ZipExpandTest, ADiskFillingUpWhileMembersAreWrittenStopsTheExpansion) {
    if (!build::kDevelopment)
        GTEST_SKIP() << "the free space probe exists in development builds";
    const std::uint64_t member = 17 * kMiB;
    const std::string archive =
        stored_zip({{"a.bin", std::string(member, 'a')}, {"b.bin", std::string(member, 'b')}});
    write_text(game_ / "pack" / "keep.txt", "untouched");
    const Snapshot before = snapshot(game_);
    const fs::path pack = game_ / "pack";
    // The answer starts 36 MiB above the reserve, enough for the 34 MiB of members. Each byte
    // written takes two: when a.bin is complete 34 MiB are gone, and the 2 MiB left cannot hold
    // b.bin. The archive is left out of the sum, as it was placed before the members.
    FreeSpace free(env_, [&] {
        const std::uint64_t taken = 2 * bytes_below(pack, "p.zip");
        const std::uint64_t disk = kDiskReserve + 2 * member + 2 * kMiB;
        // The values are unsigned, so a full disk must give 0 here; a plain subtraction would wrap
        // round to an enormous amount of free space.
        return taken < disk ? disk - taken : 0;
    });
    Journal journal = make_journal();
    auto outcome = deploy(journal, {stored_file("pack/p.zip", archive)});
    ASSERT_FALSE(outcome.ok());
    EXPECT_THAT(
        outcome.error().text(),
        ::testing::StartsWith("فضای خالی دیسک برای باز کردن بایگانی کافی نیست: pack/p.zip — "));
    const auto on_disk = entries_on_disk(journal);
    // The archive and both members: b.bin is journaled too, although the disk filled up before it
    // could be completed.
    ASSERT_EQ(on_disk.size(), 3u);
    EXPECT_EQ(on_disk[1].state, EntryState::BackedUp);  // the writing had begun
    // The member cut short left no file of its own.
    EXPECT_LT(bytes_below(pack, "p.zip"), 2 * member);
    for (const auto& [path, file] : snapshot(game_).files)
        EXPECT_THAT(path, ::testing::Not(::testing::HasSubstr("kestova-new")));
    roll_back(journal);
    EXPECT_EQ(snapshot(game_), before);
}

// A deployment whose archive replaces originals (one read-only), names a plan file again in
// other letter case and makes folders, stopped at every file operation and then recovered.
class ZipCrashTest : public ZipExpandTest {
protected:
    // The skip comes before the base set-up and also keeps the test body from running, so nothing
    // has to be prepared for a build without the seam.
    void SetUp() override {
        if (!build::kDevelopment)
            GTEST_SKIP() << "the fault seam exists in development builds";
        ZipExpandTest::SetUp();
    }
    // Run before each step, so that every attempt starts from the same files and operation k is
    // the same operation each time.
    void prepare() {
        // Has to come first: a fault still armed from the step before could otherwise strike while
        // the new start is being prepared.
        env_.clear_fault();
        std::error_code ec;
        fs::remove_all(kestova(), ec);
        fs::remove_all(game_, ec);
        write_text(game_ / "a.txt", "original a");
        write_text(game_ / "Pack" / "readme.txt", "original readme");
        fs::permissions(game_ / "Pack" / "readme.txt", fs::perms::owner_read);
        write_text(game_ / "Pack" / "keep.txt", "untouched");
        std::string archive = stored_zip({
            {"README.TXT", "member readme"},
            {"sub/x.txt", "x"},
            {"data/big.bin", std::string(20000, 'z')},
            {"empty/", ""},
            {"keep.TXT.old", "beside keep"},
        });
        // Pack/readme.txt is written twice, by the manifest and then by the member README.TXT.
        // Recovery has to go back through both copies to the read-only original.
        files_ = {stored_file("a.txt", "new a", true),
                  stored_file("pack/readme.txt", "plan readme", true),
                  stored_file("pack/pack.zip", archive)};
        // Taken once the originals stand and before any deployment, this is the state recovery is
        // measured against.
        original_ = snapshot(game_);
    }
    // Makes one undisturbed deployment and returns how many file operations it took, which is the
    // number of places to stop at. Its checks confirm that this run replaced the readme and
    // removed the archive.
    std::uint64_t count_operations(bool persistent) {
        prepare();
        Journal journal = journal_for(persistent);
        // Reset after the files and the journal are set up, so that the count covers the
        // deployment alone.
        env_.reset_operation_count();
        auto outcome = deploy(journal, files_);
        EXPECT_TRUE(outcome.ok()) << outcome.error().text();
        EXPECT_EQ(read_text(game_ / "Pack" / "readme.txt"), "member readme");
        EXPECT_FALSE(fs::exists(game_ / "Pack" / "pack.zip"));
        return env_.operation_count();
    }

    std::vector<ManifestFile> files_;
    Snapshot original_;
};

TEST_F(ZipCrashTest, ExpansionStoppedAtEveryStepIsRecovered) {
    // The two kinds of journal are counted separately, since their deployments need not take the
    // same number of operations.
    for (bool persistent : {false, true}) {
        const std::uint64_t steps = count_operations(persistent);
        // A count near zero would let the loop below pass with hardly any stop tried.
        ASSERT_GT(steps, 20u);
        // Every step and then the run left whole.
        stop_at_every_step(
            env_, steps + 1, fileops::FaultAction::Fail, [&] { prepare(); },
            [&](std::uint64_t k) {
                Journal journal = journal_for(persistent);
                // Steps count from 0. With 50 operations, stops at 0 to 48 must fail the
                // deployment; 49 is the last operation and 50 is the whole run, and both succeed.
                auto outcome = deploy(journal, files_);
                // The last step deletes the archive, whose failure is ignored.
                EXPECT_EQ(outcome.ok(), k + 1 >= steps) << "step " << k;
                // Drops the log before recovery, which then starts from what is on disk.
                journal.log.reset();
            },
            [&](std::uint64_t k) {
                recover(persistent);
                // This holds for the completed run too: its journal is still there, so recovery
                // takes even a finished deployment back.
                EXPECT_EQ(snapshot(game_), original_)
                    << "persistent " << persistent << " step " << k;
            });
    }
}

TEST_F(ZipCrashTest, ProcessEndingDuringExpansionIsRecoveredByTheNextStart) {
    // Here the fault ends the process, so no error handling runs after the stopped operation,
    // unlike in the test above. The range is steps and not steps + 1, because a run left whole
    // would have no such ending.
    const std::uint64_t steps = count_operations(false);
    stop_at_every_step(
        env_, steps, fileops::FaultAction::Exit, [&] { prepare(); },
        [&](std::uint64_t) {
            Journal journal = journal_for(false);
            (void)deploy(journal, files_);
        },
        [&](std::uint64_t k) {
            recover(false);
            EXPECT_EQ(snapshot(game_), original_) << "step " << k;
        });
}

}  // namespace
}  // namespace kestova::testing
