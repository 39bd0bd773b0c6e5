/*
 * Checks the file writes used for records and programs, on real files in a temporary folder. An
 * atomic write fills a sibling in the target's folder and then renames it over the target, so the
 * tests look at both names after success and after failure. Modes are checked under a changed
 * umask, and errors by the errno they carry.
 */
#include "platform/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_tree.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using kestova::testing::mode_of;

// The umask belongs to the whole process, so it must be put back even when an ASSERT leaves the
// test early; the destructor does that.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(SiblingTempPath, ReplacesTheExtension) {
    struct Case {
        const char* target;
        SiblingSuffix suffix;
        // Tmp replaces the extension, or is added when there is none. JsonTmp keeps .json in the
        // name, and HiddenTmp keeps the whole name behind a leading dot, so "a.b" gives
        // ".a.b.tmp".
        const char* sibling;
    } cases[] = {
        {"/d/installed.dat", SiblingSuffix::Tmp, "/d/installed.tmp"},
        {"/d/abc.json", SiblingSuffix::JsonTmp, "/d/abc.json.tmp"},
        {"/d/deploy-7-0123456789abcdef.json", SiblingSuffix::JsonTmp,
         "/d/deploy-7-0123456789abcdef.json.tmp"},
        {"/d/history.bin", SiblingSuffix::Tmp, "/d/history.tmp"},
        {"/d/record", SiblingSuffix::Tmp, "/d/record.tmp"},
        {"/d/KestovaLauncher", SiblingSuffix::HiddenTmp, "/d/.KestovaLauncher.tmp"},
        {"/d/a.b", SiblingSuffix::HiddenTmp, "/d/.a.b.tmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sibling_temp_path(c.target, c.suffix), c.sibling);
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoSibling) {
    testing::TempFolder folder;
    Env files;
    fs::path target = folder.path() / "installed.dat";
    ASSERT_TRUE(files.write_file_synced(target, "old"));
    ASSERT_TRUE(files.write_file_atomic(target, "new content", SiblingSuffix::Tmp));
    EXPECT_EQ(files.read_file(target).value(), "new content");
    EXPECT_FALSE(fs::exists(folder.path() / "installed.tmp"));
}

TEST(WriteFileAtomic, OwnerOnlyFilesAre0600WhateverTheUmask) {
    testing::TempFolder folder;
    Env files;
    // Declared after the folder, so the folder is made under the usual umask and the old mask is
    // back before the folder goes.
    ScopedUmask mask(022);
    ASSERT_TRUE(files.write_file_atomic(folder.path() / "a.json", "{}", SiblingSuffix::JsonTmp));
    ASSERT_TRUE(files.write_file_synced(folder.path() / "b.bin", "x"));
    ASSERT_TRUE(files.write_file_synced(folder.path() / "game.txt", "x", FileMode::Ordinary));
    EXPECT_EQ(mode_of(folder.path() / "a.json"), 0600u);
    EXPECT_EQ(mode_of(folder.path() / "b.bin"), 0600u);
    // An ordinary file follows the umask: 0666 without 022 is 0644.
    EXPECT_EQ(mode_of(folder.path() / "game.txt"), 0644u);
    // Setting the mask returns the previous one, which shows that the writes left it as the test
    // had set it.
    EXPECT_EQ(::umask(022), 022u);
}

// A program keeps its owner's execute bit even under a umask that would take it.
TEST(WriteFileAtomic, ProgramsAre0700WhateverTheUmask) {
    testing::TempFolder folder;
    Env files;
    // This mask would turn a requested 0700 into 0600, so the mode cannot come from the creating
    // call alone.
    ScopedUmask mask(0177);
    const fs::path program = folder.path() / "KestovaLauncher";
    ASSERT_TRUE(files.write_file_atomic(program, "#!/bin/sh\n", SiblingSuffix::HiddenTmp,
                                        FileMode::Program));
    EXPECT_EQ(mode_of(program), 0700u);
    // A single entry means that the hidden sibling is gone too.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, FailedRenameRemovesOrKeepsTheSiblingAsAsked) {
    testing::TempFolder folder;
    Env files;
    // A folder in the target's place makes the rename fail after the sibling was written.
    fs::path target = folder.path() / "installed.dat";
    fs::create_directories(target / "inside");
    auto removed = files.write_file_atomic(target, "data", SiblingSuffix::Tmp);
    ASSERT_FALSE(removed);
    // Only a nonzero code is asked for, so the test does not depend on which errno the rename
    // gives.
    EXPECT_NE(removed.error().code, 0);
    EXPECT_FALSE(fs::exists(folder.path() / "installed.tmp"));

    auto kept = files.write_file_atomic(target, "data", SiblingSuffix::Tmp, FileMode::OwnerOnly,
                                        OnFailure::KeepSibling);
    ASSERT_FALSE(kept);
    // With KeepSibling the full new content stays readable beside the target that could not be
    // replaced.
    EXPECT_EQ(files.read_file(folder.path() / "installed.tmp").value(), "data");
    EXPECT_TRUE(fs::is_directory(target));
}

TEST(WriteFileAtomic, UnwritableFolderFailsWithItsErrno) {
    testing::TempFolder folder;
    Env files;
    // The write does not create missing parent folders; the error comes from opening the sibling.
    auto result =
        files.write_file_atomic(folder.path() / "missing" / "x.dat", "data", SiblingSuffix::Tmp);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOENT);
    EXPECT_EQ(result.error().text(), "No such file or directory");
}

TEST(ReadFile, ReadsBytesAndReportsMissingFiles) {
    testing::TempFolder folder;
    Env files;
    // The length is given because the bytes include a zero, at which a plain C string would end.
    std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(files.write_file_synced(folder.path() / "f", bytes));
    EXPECT_EQ(files.read_file(folder.path() / "f").value(), bytes);
    EXPECT_EQ(files.read_file(folder.path() / "none").error().code, ENOENT);
}

// A FIFO where a record is written, in place or as the sibling of an atomic write, fails the
// write at once: nothing waits for a reader that never comes.
TEST(WriteFile, AFifoAtThePathFailsAtOnce) {
    testing::TempFolder folder;
    Env files;
    const fs::path fifo = folder.path() / "health.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // ENXIO is what a non-blocking open for writing gives on a FIFO that has no reader. A blocking
    // open would hang the test here.
    EXPECT_EQ(files.write_file_synced(fifo, "{}").error().code, ENXIO);
    const fs::path sibling = folder.path() / "installed.tmp";
    ASSERT_EQ(::mkfifo(sibling.c_str(), 0600), 0);
    EXPECT_EQ(files.write_file_atomic(folder.path() / "installed.dat", "{}", SiblingSuffix::Tmp)
                  .error()
                  .code,
              ENXIO);
    // The failed sibling went with the failure, so the next write takes the name.
    EXPECT_TRUE(files.write_file_atomic(folder.path() / "installed.dat", "{}", SiblingSuffix::Tmp));
}

}  // namespace
}  // namespace kestova
