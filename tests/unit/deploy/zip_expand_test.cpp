#include "deploy/zip_expand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "build_config.h"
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

std::string fixture(const std::string& name) {
    auto bytes = read_file(kFixtures / name);
    EXPECT_TRUE(bytes.ok()) << "missing fixture " << name;
    return bytes ? *bytes : std::string();
}

// archive name -> (path -> digest) as `7z x` gave them when the fixtures were made.
std::map<std::string, std::map<std::string, std::string>> expected_digests() {
    std::map<std::string, std::map<std::string, std::string>> expected;
    std::istringstream lines(fixture("expected.tsv"));
    std::string archive, path, digest;
    while (std::getline(lines, archive, '\t') && std::getline(lines, path, '\t') &&
           std::getline(lines, digest)) {
        expected[archive][path] = digest;
    }
    return expected;
}

std::map<std::string, std::string> digests_below(const fs::path& folder) {
    std::map<std::string, std::string> digests;
    for (const auto& [path, file] : snapshot(folder).files)
        digests[path] = sha256_hex(file.first);
    return digests;
}

class ZipExpandTest : public DeployFixture {
protected:
    Result<DeployOutcome, InstallError> deploy(Journal& journal,
                                               const std::vector<ManifestFile>& files) {
        return deploy_package(journal, files, std::nullopt, DeployProgressFn{});
    }

    // Rolls back as the install flow does after a failure, and checks that nothing was kept.
    void roll_back(Journal& journal) {
        RestoreReport report = roll_back_journal(journal);
        EXPECT_TRUE(report.blocked.empty());
        EXPECT_TRUE(report.unrestored.empty());
        EXPECT_FALSE(
            fs::exists(*backup_dir_path(journal.header.persistent, journal.header.session_id)));
    }

    std::vector<JournalEntry> entries_on_disk(const Journal& journal) {
        auto loaded =
            load_journal(*journal_path(journal.header.persistent, journal.header.session_id));
        EXPECT_TRUE(loaded.ok());
        return loaded ? loaded->entries : std::vector<JournalEntry>{};
    }
};

TEST_F(ZipExpandTest, EveryGoodFixtureExpandsToWhat7zGivesAndRollsBack) {
    write_text(game_ / "keep.txt", "untouched");
    const Snapshot before = snapshot(game_);
    const auto expected = expected_digests();
    ASSERT_EQ(expected.size(), 15u);
    std::vector<ManifestFile> files;
    std::size_t members = 0;
    for (const auto& [name, digests] : expected) {
        files.push_back(stored_file(name + "/Pack.ZIP", fixture(name + ".zip")));
        members += digests.size();
    }
    Journal journal = make_journal();
    auto outcome = deploy(journal, files);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    for (const auto& [name, digests] : expected)
        EXPECT_EQ(digests_below(game_ / name), digests) << name;  // the archive is gone
    EXPECT_EQ(journal.entries.size(), files.size() + members);
    for (const auto& entry : entries_on_disk(journal))
        EXPECT_EQ(entry.state, EntryState::Deployed) << entry.target_path;

    roll_back(journal);
    EXPECT_EQ(snapshot(game_), before);
}

TEST_F(ZipExpandTest, WhatIsNoArchiveOrHoldsNoFileStaysAsPlaced) {
    // As many members as an archive may have, all folder entries in either spelling.
    std::vector<ZipEntrySpec> folders_only(kMaxArchiveMembers, ZipEntrySpec{"empty/", ""});
    folders_only.back() = ZipEntrySpec{"more\\", ""};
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
        EXPECT_EQ(err, c.reported ? line : "");
        EXPECT_EQ(read_text(outcome->destinations[0]), c.bytes);
        EXPECT_EQ(snapshot(game_).files.size(), 1u);
        EXPECT_EQ(journal.entries.size(), 1u);
        EXPECT_EQ(entries_on_disk(journal).size(), 1u);
        roll_back(journal);
    }
}

TEST_F(ZipExpandTest, AFailedExpansionIsRolledBackToEveryFileAsBefore) {
    std::vector<ZipEntrySpec> crowded(kMaxArchiveMembers + 1, ZipEntrySpec{"x.txt", ""});
    std::vector<ZipEntrySpec> huge(5, ZipEntrySpec{"big.bin", "", 0xfffffff0u});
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
        {stored_zip(crowded), "archive Mods/p.zip is too large to expand", false},
        {stored_zip(huge), "archive Mods/p.zip is too large to expand", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove_all(game_);
        // Originals that the plan and the members replace, one read-only.
        write_text(game_ / "a.txt", "original a");
        write_text(game_ / "mods" / "good-1.txt", "original good-1");
        write_text(game_ / "mods" / "text.txt", "original text");
        fs::permissions(game_ / "mods" / "text.txt", fs::perms::owner_read);
        write_text(game_ / "mods" / "p.zip", "an older file named like the archive");
        const Snapshot before = snapshot(game_);
        const std::size_t folders = folder_count(game_);
        Journal journal = make_journal();
        auto outcome = deploy(journal, {stored_file("a.txt", "new a", true),
                                        stored_file("Mods/p.zip", c.archive, true)});
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().text(), c.text);
        auto on_disk = entries_on_disk(journal);
        if (c.members_on_disk) {
            ASSERT_EQ(on_disk.size(), 5u);
            for (std::size_t k = 2; k < 5; ++k)
                EXPECT_EQ(on_disk[k].state, EntryState::BackedUp);
            EXPECT_EQ(on_disk[2].original_sha256, sha256_hex("original good-1"));
        } else {
            EXPECT_EQ(on_disk.size(), 2u);
            EXPECT_EQ(journal.entries.size(), 2u);
            EXPECT_EQ(folder_count(game_), folders);
        }
        EXPECT_TRUE(fs::exists(game_ / "mods" / "p.zip"));
        EXPECT_FALSE(fs::exists(data_.path() / "evil.txt"));
        EXPECT_FALSE(fs::exists(game_ / "evil.txt"));
        roll_back(journal);
        EXPECT_EQ(snapshot(game_), before);
    }
}

TEST_F(ZipExpandTest, MemberNamesLandInsideTheMemberFolderByTheCaseRule) {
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
    EXPECT_EQ(contents, (std::map<std::string, std::string>{{"Pack/DATA/old.txt", "old"},
                                                            {"Pack/DATA/a.txt", "a"},
                                                            {"Pack/DATA/b.txt", "b"},
                                                            {"Pack/DATA/Sub/c.txt", "c"},
                                                            {"Pack/c2.txt", "c2"},
                                                            {"Pack/d.txt", "d"},
                                                            {"Pack/s.txt", "s"}}));
    EXPECT_FALSE(fs::exists(game_ / "Pack" / "empty"));
    EXPECT_FALSE(fs::exists(game_ / "Pack" / "x"));
    roll_back(journal);
    EXPECT_EQ(snapshot(game_), before);
}

TEST_F(ZipExpandTest, NoLinkOnTheWayMayLeadOutOfTheMemberFolder) {
    TempFolder outside;
    write_text(outside.path() / "target.txt", "outside");
    fs::create_directories(game_ / "pack");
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
        EXPECT_EQ(journal.entries.size(), 1u);
        roll_back(journal);
        EXPECT_EQ(snapshot(game_), before);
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
    EXPECT_EQ(read_text(game_ / "a.txt"), "member A again");
    EXPECT_EQ(read_text(game_ / "pack.zip"), "a member named like its archive");
    EXPECT_EQ(read_text(game_ / "b.txt"), "member b");
    EXPECT_EQ(snapshot(game_).files.size(), 3u);

    ASSERT_EQ(journal.entries.size(), 6u);
    const auto& plan_a = journal.entries[0];
    ASSERT_TRUE(plan_a.backup_path.has_value());
    EXPECT_EQ(read_text(*plan_a.backup_path), "original a");
    for (std::size_t k : {2u, 3u}) {
        ASSERT_TRUE(journal.entries[k].backup_path.has_value());
        EXPECT_NE(journal.entries[k].backup_path, plan_a.backup_path);
        EXPECT_EQ(read_text(*journal.entries[k].backup_path), "plan a");
    }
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
    EXPECT_TRUE(fs::is_directory(game_ / "taken"));
}

// A deployment whose archive replaces originals (one read-only), names a plan file again in
// other letter case and makes folders, stopped at every file operation and then recovered.
class ZipCrashTest : public ZipExpandTest {
protected:
    void SetUp() override {
        if (!build::kDevelopment)
            GTEST_SKIP() << "the fault seam exists in development builds";
        ZipExpandTest::SetUp();
    }
    void prepare() {
        fileops::clear_fault();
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
        files_ = {stored_file("a.txt", "new a", true),
                  stored_file("pack/readme.txt", "plan readme", true),
                  stored_file("pack/pack.zip", archive)};
        original_ = snapshot(game_);
    }
    Journal journal_for(bool persistent) {
        return make_journal(persistent ? "install-42" : "session-7", persistent);
    }
    // What start-up recovery (or uninstall, for an installation record) does after a crash.
    void recover(bool persistent) {
        fileops::clear_fault();
        if (!persistent) {
            recover_journals({});
            return;
        }
        auto path = *journal_path(true, "install-42");
        if (!fs::exists(path))
            return;
        auto journal = load_journal(path);
        if (!journal.ok())
            return;  // stopped while the header was written: nothing was done yet
        RestoreReport report = roll_back_journal(*journal);
        EXPECT_TRUE(report.blocked.empty());
        EXPECT_TRUE(report.unrestored.empty());
    }
    std::uint64_t count_operations(bool persistent) {
        prepare();
        Journal journal = journal_for(persistent);
        fileops::reset_operation_count();
        auto outcome = deploy(journal, files_);
        EXPECT_TRUE(outcome.ok()) << outcome.error().text();
        EXPECT_EQ(read_text(game_ / "Pack" / "readme.txt"), "member readme");
        EXPECT_FALSE(fs::exists(game_ / "Pack" / "pack.zip"));
        return fileops::operation_count();
    }

    std::vector<ManifestFile> files_;
    Snapshot original_;
};

TEST_F(ZipCrashTest, ExpansionStoppedAtEveryStepIsRecovered) {
    for (bool persistent : {false, true}) {
        const std::uint64_t steps = count_operations(persistent);
        ASSERT_GT(steps, 20u);
        // Every step and then the run left whole.
        stop_at_every_step(
            steps + 1, fileops::FaultAction::Fail, [&] { prepare(); },
            [&](std::uint64_t k) {
                Journal journal = journal_for(persistent);
                auto outcome = deploy(journal, files_);
                // The last step deletes the archive, whose failure is ignored.
                EXPECT_EQ(outcome.ok(), k + 1 >= steps) << "step " << k;
                journal.log.reset();
            },
            [&](std::uint64_t k) {
                recover(persistent);
                EXPECT_EQ(snapshot(game_), original_)
                    << "persistent " << persistent << " step " << k;
            });
    }
}

TEST_F(ZipCrashTest, ProcessEndingDuringExpansionIsRecoveredByTheNextStart) {
    const std::uint64_t steps = count_operations(false);
    stop_at_every_step(
        steps, fileops::FaultAction::Exit, [&] { prepare(); },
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
