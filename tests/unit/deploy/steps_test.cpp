/*
 * Exercises the steps that put a package's files into a game folder: decoding stored content,
 * placing files, backing up what was there, and checking the result later. The first tests are
 * plain input-to-output checks, with content compressed on the spot through the real brotli and
 * zstd libraries. The StepsTest cases work on real files in temporary folders from the fixture.
 * The state cache links the last two: a remembered size, time and digest let verification skip
 * reading a file. Those two tests build on their own earlier steps, so their statements can't be
 * reordered freely.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zdict.h>
#include <zstd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "deploy/file_state.h"
#include "deploy/pipeline.h"
#include "deploy/steps.h"
#include "deploy_fixture.h"

namespace kestova::testing {
namespace {

// One-shot compression: `size` goes in as the buffer's capacity and comes back as the bytes
// written, so the final resize trims the worst-case buffer to the real stream.
std::string brotli(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A null `dictionary` selects plain compression. Both branches use level 3, so a stream made with
// and one made without the dictionary differ in nothing else.
std::string zstd(const std::string& plain, const std::string* dictionary) {
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::size_t n =
        dictionary
            ? ZSTD_compress_usingDict(context, out.data(), out.size(), plain.data(), plain.size(),
                                      dictionary->data(), dictionary->size(), 3)
            : ZSTD_compressCCtx(context, out.data(), out.size(), plain.data(), plain.size(), 3);
    ZSTD_freeCCtx(context);
    out.resize(n);
    return out;
}

// Sets just the fields these decode cases vary. The backslash in the path matters, because the
// expected error text repeats the path as the manifest spells it.
ManifestFile described(const std::string& compression, std::uint64_t size_plain) {
    ManifestFile file;
    file.rel_path = "Data\\x.bin";
    file.compression = compression;
    file.size_plain = size_plain;
    return file;
}

// For brotli a size_plain of 0 means unknown, a smaller size cuts the output (10 of 5000 bytes)
// and a larger one (6000) fails. For zstd a size of 100 fails rather than cuts, and a missing
// dictionary fails even for a stream made without one. Names match by exact case, and "none"
// ignores the size: all 6 bytes come back although 3 is declared.
TEST(Decompress, NamesSizesAndDictionaries) {
    const std::string plain(5000, 'q');
    // Without zstd's dictionary magic at the front, the bytes serve as raw history. The 200
    // trailing q's give the compressor something to match against in `plain`.
    const std::string dictionary = "raw content dictionary " + std::string(200, 'q');
    struct Case {
        const char* name;
        ManifestFile file;
        std::string stored;
        std::optional<std::string> dictionary;
        std::optional<std::string> expected;  // none: Decompress
    } cases[] = {
        {"none is passed through", described("none", 3), "abcdef", std::nullopt, "abcdef"},
        {"brotli exact size", described("brotli", 5000), brotli(plain), std::nullopt, plain},
        {"brotli unknown size", described("brotli", 0), brotli(plain), std::nullopt, plain},
        {"brotli cut at size_plain", described("brotli", 10), brotli(plain), std::nullopt,
         std::string(10, 'q')},
        {"brotli longer size_plain", described("brotli", 6000), brotli(plain), std::nullopt,
         std::nullopt},
        {"brotli damaged", described("brotli", 0), "not brotli at all", std::nullopt, std::nullopt},
        {"brotli over the cap", described("brotli", kMaxDecodedSize + 1), brotli(plain),
         std::nullopt, std::nullopt},
        {"capitalised name", described("Brotli", 0), brotli(plain), std::nullopt, std::nullopt},
        {"ZSTD", described("ZSTD", 0), zstd(plain, nullptr), dictionary, std::nullopt},
        {"zstd with dictionary", described("zstd", 5000), zstd(plain, &dictionary), dictionary,
         plain},
        {"zstd without dictionary", described("zstd", 5000), zstd(plain, nullptr), std::nullopt,
         std::nullopt},
        {"zstd too small a size", described("zstd", 100), zstd(plain, &dictionary), dictionary,
         std::nullopt},
        {"unknown name", described("gzip", 0), "x", std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        auto decoded = decompress_content(c.file, c.stored, c.dictionary);
        if (c.expected) {
            // ASSERT rather than EXPECT, since the next line dereferences the result and must not
            // run on an error.
            ASSERT_TRUE(decoded.ok()) << c.name;
            EXPECT_EQ(*decoded, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(decoded.ok()) << c.name;
            // Whatever the cause, from an unknown name to a damaged stream, the caller sees the
            // same text.
            EXPECT_EQ(decoded.error().text(), "decompression failed for Data\\x.bin") << c.name;
        }
    }
}

TEST(BackupName, HashOfThePathAndItsFileName) {
    std::string name = backup_file_name("/games/x/Data/a.pak");
    // The prefix is the first 16 hex digits, or 8 bytes, of the SHA-256 of the full path; the
    // readable file name follows it.
    EXPECT_EQ(name, sha256_hex("/games/x/Data/a.pak").substr(0, 16) + "-a.pak");
    // Paths differing just in case hash differently, so their backups don't share a name.
    EXPECT_NE(backup_file_name("/games/x/data/a.pak"), name);
    // A path ending in a slash has no file name, so "file" stands in for it.
    EXPECT_EQ(backup_file_name("/games/x/"), sha256_hex("/games/x/").substr(0, 16) + "-file");
}

TEST(ArchiveNames, SuffixesAndZip) {
    // The double suffix is returned whole, not just ".gz".
    EXPECT_EQ(archive_suffix("x.tar.gz"), ".tar.gz");
    EXPECT_EQ(archive_suffix("x.tgz"), ".tgz");
    EXPECT_EQ(archive_suffix("y.7z"), ".7z");
    EXPECT_EQ(archive_suffix("y.zip"), std::nullopt);
}

class StepsTest : public DeployFixture {};

// Runs five placements through one shared context, two that succeed and three that fail in
// different ways, then checks the progress counts they left behind.
TEST_F(StepsTest, PlacementClearsReadOnlyReportsZipAndCountsProgress) {
    std::vector<std::uint64_t> told;
    std::mutex mutex;
    // The lock keeps the vector intact should the callback run on more than one thread.
    DeployProgressFn progress = [&](std::uint64_t n) {
        std::lock_guard lock(mutex);
        told.push_back(n);
    };
    PlaceContext context;
    context.package_id = 7;
    std::optional<std::string> no_dictionary;
    // The context keeps addresses of these locals, so they must stay alive through the last
    // place_file call.
    context.dictionary = &no_dictionary;
    context.progress = &progress;
    context.env = &env_;
    context.done.store(10);
    ManifestFile zip = stored_file("Data\\Pack.ZIP", "zip bytes");
    // The name is nothing but the extension, and its destination below is plain "z", yet the
    // result is still expected to be true.
    ManifestFile plain = stored_file(".zip", "z");
    ManifestFile wrong = stored_file("w.txt", "w");
    // Three characters can't equal a 64-digit SHA-256, so this file must end in HashMismatch.
    wrong.sha256_plain = "ABC";
    // A placed file's destination lives in the deployment's list of them.
    const std::vector<fs::path> to = {game_ / "Pack.ZIP", game_ / "z", game_ / "w.txt",
                                      game_ / "folder", game_ / "q"};
    write_text(game_ / "Pack.ZIP", "old");
    // Leaves the old file without its write bit. Placement must still replace the content, and the
    // new file must be writable by its owner.
    fs::permissions(game_ / "Pack.ZIP", fs::perms::owner_read);
    auto placed = place_file(context, {to[0].native(), &zip});
    ASSERT_TRUE(placed.ok()) << placed.error().text();
    EXPECT_TRUE(*placed);
    EXPECT_EQ(read_text(game_ / "Pack.ZIP"), "zip bytes");
    EXPECT_TRUE((fs::status(game_ / "Pack.ZIP").permissions() & fs::perms::owner_write) !=
                fs::perms::none);
    EXPECT_TRUE(*place_file(context, {to[1].native(), &plain}));
    auto failed = place_file(context, {to[2].native(), &wrong});
    EXPECT_EQ(failed.error().kind, InstallError::Kind::HashMismatch);
    // A folder already sits at the destination, so the file can't take its place and the error is
    // of kind Io.
    fs::create_directory(game_ / "folder");
    auto into_folder = place_file(context, {to[3].native(), &plain});
    EXPECT_EQ(into_folder.error().kind, InstallError::Kind::Io);
    ManifestFile bad_name = plain;
    // The length is right for a SHA-256 in hex, but the letters are upper case, and the name is
    // refused.
    bad_name.blob_name = std::string(64, 'A');
    EXPECT_EQ(place_file(context, {to[4].native(), &bad_name}).error().text(),
              "vault error: invalid blob name");
    // The counter started at 10 and goes up once per call, failures included, so five calls report
    // 11 to 15.
    EXPECT_EQ(told, (std::vector<std::uint64_t>{11, 12, 13, 14, 15}));
}

TEST_F(StepsTest, BackupOfFoldersEmptyFilesAndRepeatedTargets) {
    fs::path folder = data_.path() / "bk";
    fs::create_directories(folder);
    fs::create_directory(game_ / "dir");
    // Having no regular file to back up is not an error: the call succeeds with an empty optional,
    // for a folder as for a missing path.
    EXPECT_FALSE(back_up_file(env_, folder, game_ / "dir")->has_value());
    EXPECT_FALSE(back_up_file(env_, folder, game_ / "missing")->has_value());
    write_text(game_ / "empty", "");
    auto empty = back_up_file(env_, folder, game_ / "empty");
    ASSERT_TRUE(empty.ok() && empty->has_value());
    // An empty file does get a backup, recorded with the digest of zero bytes, so it stays
    // distinct from a file that never existed.
    EXPECT_EQ((*empty)->original_sha256, sha256_hex(""));
    // The first backup of a target is never replaced by a later one.
    write_text(game_ / "empty", "second content");
    auto second = back_up_file(env_, folder, game_ / "empty");
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_NE((*second)->backup_path, (*empty)->backup_path);
    EXPECT_EQ(read_text((*empty)->backup_path), "");
    EXPECT_EQ(read_text((*second)->backup_path), "second content");
}

TEST_F(StepsTest, VerificationTrustsOnlyUnchangedStampsWithTime) {
    ManifestFile file = stored_file("a.txt", "right");
    // Both words have five letters, so the size alone can't reveal the change.
    write_text(game_ / "a.txt", "wrong");
    std::vector<fs::path> destinations = {game_ / "a.txt"};
    FileStateCache cache;
    auto stamp = *file_stamp(env_, game_ / "a.txt");
    // The entry pairs the file's real stamp with the digest the manifest expects. Verification
    // then succeeds without noticing the wrong content, which shows that it relied on the stamp.
    cache.files["main|a.txt"] = {stamp.size, stamp.mtime, file.sha256_plain};
    EXPECT_TRUE(verify_deployed_file(env_, destinations, cache, 0, file));  // stamp unchanged
    // With the time at 0 the entry no longer counts, so the content itself is hashed and "wrong"
    // is found out.
    cache.files["main|a.txt"].mtime = 0;
    EXPECT_FALSE(verify_deployed_file(env_, destinations, cache, 0, file));  // never trusted
    write_text(game_ / "a.txt", "right");
    EXPECT_TRUE(verify_deployed_file(env_, destinations, cache, 0, file));
    file.sha256_plain = sha256_hex("right");
    // Digests are compared by exact case. The empty cache passed below forces the hash to be
    // computed, and its lower-case digits don't equal these.
    for (auto& c : file.sha256_plain)
        c = static_cast<char>(std::toupper(c));
    EXPECT_FALSE(verify_deployed_file(env_, destinations, {}, 0, file));
}

// Follows one cache file from its name through saving, reloading, damaged content and obstacles at
// its path. `cache` is carried through all the stages, so each relies on the state the one before
// it left.
TEST_F(StepsTest, FileStateCacheFileLifecycle) {
    EXPECT_EQ(file_state_key("main", "Data\\a.txt"), "main|Data/a.txt");
    EXPECT_EQ(file_state_key("main", "Data\\a.txt"), file_state_key("main", "Data/a.txt"));
    Journal journal = make_journal();
    journal.header.main_root = "/Games/X";
    Journal other = journal;
    // Roots that differ just in case share one state file, unlike the backup names above.
    other.header.main_root = "/games/x";
    EXPECT_EQ(file_state_path(journal), file_state_path(other));
    EXPECT_EQ(file_state_path(journal).filename().string().rfind("deploy-7-", 0), 0u);

    // Loading with no file on disk gives an empty cache that already knows its path. It isn't
    // dirty, so saving it creates nothing.
    FileStateCache cache = load_file_states(journal);
    EXPECT_TRUE(cache.files.empty());
    save_file_states(cache);
    EXPECT_FALSE(fs::exists(cache.path));
    write_text(game_ / "a.txt", "a");
    remember_file_state(cache, "main|a.txt", game_ / "a.txt", "digest");
    EXPECT_TRUE(cache.dirty);
    save_file_states(cache);
    EXPECT_FALSE(cache.dirty);
    EXPECT_EQ(fs::status(cache.path.parent_path()).permissions(), fs::perms::owner_all)
        << "the state folder is owner-only like every data folder";
    // Remembering an identical entry leaves the cache not dirty, which spares a needless write.
    remember_file_state(cache, "main|a.txt", game_ / "a.txt", "digest");
    EXPECT_FALSE(cache.dirty);
    EXPECT_EQ(load_file_states(journal).files, cache.files);

    std::string text = read_text(cache.path);
    // Puts an unknown key with an array value ahead of "sha"; the reader must step over it and
    // still keep the entry.
    text.insert(text.find("\"sha\""), "\"other\":[1],");
    write_text(cache.path, text);
    EXPECT_EQ(load_file_states(journal).files.size(), 1u);
    // An entry without its digest, or with a negative size as in the next case, is dropped rather
    // than loaded with made-up values.
    write_text(cache.path, R"({"files":{"k":{"size":1,"mtime":2}}})");
    EXPECT_TRUE(load_file_states(journal).files.empty());
    write_text(cache.path, R"({"files":{"k":{"size":-1,"mtime":2,"sha":"x"}}})");
    EXPECT_TRUE(load_file_states(journal).files.empty());

    // A refused rename leaves the cache file's place as it was and no sibling behind.
    fs::remove(cache.path);
    // Turns the cache path into a folder with something in it, which a rename of a regular file
    // can't replace.
    write_text(cache.path / "blocker", "previous");
    cache.dirty = true;
    save_file_states(cache);
    EXPECT_EQ(read_text(cache.path / "blocker"), "previous");
    // Staying dirty after the failed save means a later save will try again.
    EXPECT_TRUE(cache.dirty);
    fs::remove_all(cache.path);
    forget_file_states(cache);
    EXPECT_TRUE(cache.files.empty());
    EXPECT_FALSE(fs::exists(cache.path));
    auto sibling = cache.path;
    sibling += ".tmp";
    EXPECT_FALSE(fs::exists(sibling));

    // A FIFO or a folder in the cache file's place reads as an empty cache at once and is set
    // aside, so the next save takes the name.
    for (bool fifo : {true, false}) {
        // Opening a FIFO to read normally blocks until a writer appears, so a loader that simply
        // opened the path would hang here.
        if (fifo)
            ASSERT_EQ(::mkfifo(cache.path.c_str(), 0600), 0);
        else
            write_text(cache.path / "inside", "x");
        EXPECT_TRUE(load_file_states(journal).files.empty());
        remember_file_state(cache, "main|a.txt", game_ / "a.txt", "digest");
        save_file_states(cache);
        EXPECT_FALSE(cache.dirty);
        EXPECT_EQ(load_file_states(journal).files.size(), 1u);
        // The path must be free before the next round puts a folder there.
        fs::remove(cache.path);
        // Clearing the entries matters too: if the same one were still held, remembering it again
        // would not set dirty and the next save would write nothing.
        forget_file_states(cache);
    }
}

}  // namespace
}  // namespace kestova::testing
