/*
 * Opens fixture archives, whole or altered in memory, through ZipArchive and checks the listing,
 * the decoded content and the kind of failure. Tests load a fixture into a string, open it and
 * mostly drain members through stream_member, which passes on the first error it meets. Good
 * content is compared by SHA-256 digest with the table in expected.tsv. Failures are expected at a
 * definite stage: opening the archive, opening a member, or reading it.
 */
#include "deploy/zip/zip_reader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "deploy/zip/member_path.h"

namespace kestova {
namespace {

const std::string kFixtures = KESTOVA_ZIP_FIXTURES;

// A fixture that cannot be opened records a failure and gives an empty string; the test goes on,
// since the fatal assertions cannot be used in a function that returns a value.
std::string read_file(const std::string& name) {
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sha256_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // SHA-256 sets size to 32, so the text has 64 digits. The high four bits come first: a byte
    // 0xaf becomes "af".
    for (unsigned i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Reads a member the way the expansion does: through one 8192-byte buffer.
Result<std::string, ZipError> stream_member(const ZipArchive& archive, std::uint64_t index) {
    // A refusal to open and a failed read come back as the same error type, so a caller that must
    // tell the two apart opens the member itself.
    auto reader = archive.open_member(index);
    if (!reader) {
        return fail(reader.error());
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        auto count = reader->read(buffer, sizeof buffer);
        if (!count) {
            return fail(count.error());
        }
        // Zero marks the end of the member. A checksum mismatch arrives as an error in place of
        // this zero, so content is returned after the reader has accepted the whole member.
        if (*count == 0) {
            return content;
        }
        content.append(buffer, *count);
    }
}

// archive name -> (path -> digest) as `7z x` gave them when the fixtures were made.
std::map<std::string, std::map<std::string, std::string>> expected_digests() {
    std::map<std::string, std::map<std::string, std::string>> expected;
    std::istringstream lines(read_file("expected.tsv"));
    std::string archive, path, digest;
    // The first two reads stop at a tab and the third takes the rest of the line. A record that
    // ends before its digest makes the chain false and is not entered.
    while (std::getline(lines, archive, '\t') && std::getline(lines, path, '\t') &&
           std::getline(lines, digest)) {
        expected[archive][path] = digest;
    }
    return expected;
}

TEST(ZipReader, ExpandsEveryGoodFixtureToWhat7zGives) {
    const auto expected = expected_digests();
    // With an empty table the loop below would check nothing and still pass, so the number of
    // archives is pinned first.
    ASSERT_EQ(expected.size(), 16u);
    for (const auto& [name, files] : expected) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(name + ".zip");
        auto archive = ZipArchive::open(bytes);
        ASSERT_TRUE(archive.ok()) << archive.error().text();
        std::map<std::string, std::string> got;
        for (std::uint64_t i = 0; i < archive->member_count(); ++i) {
            const ZipMember& member = archive->member(i);
            auto content = stream_member(*archive, i);
            ASSERT_TRUE(content.ok()) << member.name << ": " << content.error().text();
            // Folder members have been read by now and must do so without error, but they stay out
            // of got, which is compared with a table of files.
            if (member.is_folder()) {
                continue;
            }
            const auto path = safe_member_path(member.name);
            ASSERT_TRUE(path.has_value()) << member.name;
            // The table spells its paths with forward slashes, which generic_string gives on any
            // platform; text() would give backslashes.
            got[path->relative().generic_string()] = sha256_hex(*content);
        }
        EXPECT_EQ(got, files);
    }
}

TEST(ZipReader, KeepsTheCentralDirectoryOrderAndCounts) {
    struct Case {
        std::string archive;
        std::vector<std::string> names;
        std::uint64_t total_size;
    };
    // Names are compared unsorted, so their order counts. Both non-empty archives total 259,302
    // bytes: the folder entry and empty.txt in the first one add nothing.
    const Case cases[] = {
        {"infozip-deflate", {"text.txt", "sub/", "sub/nested.txt", "empty.txt"}, 258602 + 700},
        {"gen-zip64", {"text.txt", "sub/nested.txt"}, 258602 + 700},
        {"gen-empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string bytes = read_file(c.archive + ".zip");
        auto archive = ZipArchive::open(bytes);
        ASSERT_TRUE(archive.ok()) << archive.error().text();
        std::vector<std::string> names;
        for (std::uint64_t i = 0; i < archive->member_count(); ++i) {
            names.push_back(archive->member(i).name);
        }
        EXPECT_EQ(names, c.names);
        std::uint64_t total_size = 0;
        for (std::uint64_t i = 0; i < archive->member_count(); ++i) {
            total_size += archive->member(i).size;
        }
        EXPECT_EQ(total_size, c.total_size);
    }
}

// Names without the UTF-8 flag: UTF-8 when they read as UTF-8 beyond ASCII, else code page 437;
// a Unicode Path field written for the header's very bytes wins over both.
TEST(ZipReader, DecodesMemberNames) {
    struct Case {
        std::string archive;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"gen-cp437", {"caf\u00e9.txt", "\u00c4\u00d6\u00df.txt", "flagged-\u00e9.txt"}},
        {"infozip-persian",
         {"caf\u00e9 \u06f1.txt", "\u0645\u062a\u0646\u200c\u0647\u0627/",
          "\u0645\u062a\u0646\u200c\u0647\u0627/\u0641\u0627\u0631\u0633\u06cc.txt"}},
        {"gen-unicode-path", {"\u06a9\u0627\u0641\u0647.txt", "old-name.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string bytes = read_file(c.archive + ".zip");
        auto archive = ZipArchive::open(bytes);
        ASSERT_TRUE(archive.ok());
        std::vector<std::string> names;
        for (std::uint64_t i = 0; i < archive->member_count(); ++i) {
            names.push_back(archive->member(i).name);
        }
        // Both sides are sorted, so a difference in order does not fail this test, which is about
        // decoding.
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
    const std::string bytes = read_file("gen-cp437.zip");
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.ok());
    // raw_name keeps the header's own byte 0x82, which is é in code page 437, while name holds the
    // decoded UTF-8 form.
    EXPECT_EQ(archive->member(0).raw_name, "caf\x82.txt");
    EXPECT_EQ(*stream_member(*archive, 0), "cafe\n");
}

TEST(ZipReader, RefusesToOpenEncryptedMembers) {
    const std::string bytes = read_file("infozip-encrypted.zip");
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.ok());
    ASSERT_EQ(archive->member_count(), 1u);
    // The archive opens and counts its member without a password; the refusal comes here, before
    // any data is read.
    auto reader = archive->open_member(0);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().kind, ZipErrorKind::Encrypted);
    EXPECT_EQ(reader.error().text(), "member is encrypted");
}

TEST(ZipReader, FailsTheLastReadOnACrcMismatch) {
    const std::string bytes = read_file("gen-bad-crc.zip");
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.ok());
    ASSERT_EQ(archive->member_count(), 3u);
    EXPECT_TRUE(stream_member(*archive, 0).ok());
    EXPECT_TRUE(stream_member(*archive, 1).ok());

    // Read by hand because stream_member drops the bytes gathered so far when a read fails, and
    // here they must be measured to show that the whole content came first.
    auto reader = archive->open_member(2);
    ASSERT_TRUE(reader.ok());
    std::string content;
    char buffer[8192];
    Result<std::size_t, ZipError> count = std::size_t{0};
    // The loop ends on a failure as well as on a zero count; the assertion after it tells the two
    // apart.
    while ((count = reader->read(buffer, sizeof buffer)).ok() && *count > 0) {
        content.append(buffer, *count);
    }
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error().kind, ZipErrorKind::CrcMismatch);
    EXPECT_EQ(content.size(), archive->member(2).size);  // all content came before the failure
}

TEST(ZipReader, RefusesWhatIsNoReadableArchive) {
    const std::string good = read_file("7z-Deflate.zip");
    const std::string cases[] = {
        "",
        "this is a text file named notes.zip\n",
        read_file("cut-directory.zip"),
        good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 1),
    };
    // The last case lacks a single byte. That is enough for a refusal, since the record that leads
    // to the directory sits at the tail of the file.
    for (const std::string& bytes : cases) {
        auto archive = ZipArchive::open(bytes);
        ASSERT_FALSE(archive.ok()) << bytes.size();
        EXPECT_EQ(archive.error().kind, ZipErrorKind::NotAnArchive);
    }
}

TEST(ZipReader, ReadsAMemberNamedAboveTheFolderButItsPathIsRefused) {
    const std::string bytes = read_file("gen-evil.zip");
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.ok());
    // The reader reports the name as stored and leaves judging it to safe_member_path, so code
    // that writes members to disk has to pass names through that function.
    EXPECT_EQ(archive->member(0).name, "../evil.txt");
    EXPECT_FALSE(safe_member_path(archive->member(0).name).has_value());
    EXPECT_EQ(safe_member_path(archive->member(1).name)->text(), "fine.txt");
}

// Damage in the middle of the first large member's data, for every method.
TEST(ZipReader, FailsToReadDamagedData) {
    for (const std::string name : {"7z-Deflate", "7z-Deflate64", "7z-BZip2", "7z-BZip2-blocks",
                                   "7z-LZMA", "7z-PPMd", "gen-xz", "gen-zstd", "infozip-stored"}) {
        SCOPED_TRACE(name);
        std::string bytes = read_file(name + ".zip");
        auto archive = ZipArchive::open(bytes);
        ASSERT_TRUE(archive.ok());
        std::uint64_t index = 0;
        // Picks a member with at least 1000 compressed bytes, so that its middle lies well inside
        // the data. The search has no bound of its own: a fixture added to the list must contain
        // such a member.
        while (archive->member(index).compressed_size < 1000) {
            ++index;
        }
        const ZipMember member = archive->member(index);
        // The fixed part of a local header is 30 bytes and the name follows it. With offset 0, an
        // 8-byte name and 1000 compressed bytes the target is byte 538. A local extra field is not
        // counted; it moves the hit that many bytes before the middle.
        const std::size_t middle =
            member.local_header_offset + 30 + member.raw_name.size() + member.compressed_size / 2;
        // XOR with a non-zero mask changes the byte whatever it held, so the damage cannot come
        // out as the old value.
        bytes[middle] = static_cast<char>(bytes[middle] ^ 0x55);
        bytes[middle + 1] = static_cast<char>(bytes[middle + 1] ^ 0xaa);
        // The directory is untouched, so the archive must still open and the failure has to come
        // from opening or reading the member.
        auto damaged = ZipArchive::open(bytes);
        ASSERT_TRUE(damaged.ok());
        auto content = stream_member(*damaged, index);
        EXPECT_FALSE(content.ok());
    }
}

TEST(ZipReader, OpensMembersOnlyWithinTheArchive) {
    const std::string good = read_file("gen-evil.zip");
    auto archive = ZipArchive::open(good);
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(archive->open_member(2).error().kind, ZipErrorKind::NoSuchMember);

    // The method field of the first central directory entry, set to 1 (shrink).
    std::string unsupported = good;
    // Finds the start of the first central directory entry. The field positions used below, 10 for
    // the method and 42 for the local header offset, count from here.
    const std::size_t directory = unsupported.find("PK\x01\x02");
    unsupported[directory + 10] = 1;
    auto other = ZipArchive::open(unsupported);
    // An unknown method does not stop the archive from opening, so its other members stay
    // reachable; it is judged when the member is opened.
    ASSERT_TRUE(other.ok());
    auto reader = other->open_member(0);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().kind, ZipErrorKind::UnsupportedMethod);
    EXPECT_EQ(reader.error().text(), "unsupported compression method: compression method 1");

    // A local header offset past the data.
    std::string outside = good;
    outside[directory + 42] = 0x7f;
    auto third = ZipArchive::open(outside);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third->open_member(0).error().kind, ZipErrorKind::BadMember);
}

// A declared size the data cannot give is refused when the member is opened, before anything
// counts on it: stored data is the content, and deflate gives at most 1,032 bytes a byte.
TEST(ZipReader, RefusesADeclaredSizeItsDataCannotGive) {
    // The first member of gen-evil holds 5 stored bytes, so 4 is refused as well as 6. For deflate
    // the limit is an upper bound: 0xfffffff0 bytes would need 4,161,790 bytes of compressed data
    // at 1,032 to one.
    const struct {
        std::string archive;
        std::uint32_t size;  // put in the first member's central directory entry
        bool opens;
    } cases[] = {
        {"gen-evil", 5, true},
        {"gen-evil", 6, false},
        {"gen-evil", 4, false},
        {"infozip-deflate", 258602, true},
        {"infozip-deflate", 0xfffffff0u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive + " " + std::to_string(c.size));
        std::string bytes = read_file(c.archive + ".zip");
        const std::size_t directory = bytes.find("PK\x01\x02");
        // The uncompressed size fills bytes 24 to 27 of the entry, lowest byte first: 258602 is
        // 0x03f22a and is written as 2a f2 03 00.
        for (int i = 0; i < 4; ++i) {
            bytes[directory + 24 + i] = static_cast<char>(c.size >> (8 * i));
        }
        auto archive = ZipArchive::open(bytes);
        ASSERT_TRUE(archive.ok());
        auto reader = archive->open_member(0);
        EXPECT_EQ(reader.ok(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(reader.error().text(),
                      "invalid member header: declared size beyond what its data gives");
        }
    }
}

// A dictionary larger than the content decodes the same, so it is never allocated in full.
TEST(ZipReader, DecodesLzmaWhoseHeaderAsksForAHugeDictionary) {
    std::string bytes = read_file("7z-LZMA.zip");
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.ok());
    const ZipMember member = archive->member(archive->member_count() - 1);
    const std::size_t local = member.local_header_offset;
    // The data must be hit exactly here, so the length of the local extra field, bytes 28 and 29
    // in little-endian order, is counted too. The casts keep a byte of 0x80 or more from being
    // added as a negative number.
    const std::size_t data = local + 30 + member.raw_name.size() +
                             static_cast<unsigned char>(bytes[local + 28]) +
                             256 * static_cast<unsigned char>(bytes[local + 29]);
    ASSERT_EQ(bytes[data + 2], 5);  // properties size
    // LZMA data in a zip starts with two version bytes and a two-byte properties size. The five
    // properties follow, one packed byte and then the dictionary size, which therefore begins at
    // byte 5.
    bytes.replace(data + 5, 4, "\xff\xff\xff\xff");
    const std::string expected = expected_digests().at("7z-LZMA").at(member.name);
    // In a child with 1 GiB of address space, where a 4 GiB dictionary cannot be had.
    const auto decode_with_little_memory = [&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
        setrlimit(RLIMIT_AS, &limit);
        auto patched = ZipArchive::open(bytes);
        auto content = stream_member(*patched, patched->member_count() - 1);
        // The child reports through its exit status: 0 for the right content, 1 for a read error
        // or a wrong digest.
        std::exit(content.ok() && sha256_hex(*content) == expected ? 0 : 1);
    };
    // The statement runs in a child process, so the address space limit does not stay on the test
    // program.
    EXPECT_EXIT(decode_with_little_memory(), testing::ExitedWithCode(0), "");
}

TEST(ZipReader, ReadsAnArchiveWithDataInFrontOfIt) {
    // The offsets recorded in the archive are now 1000 too small, and the reader has to make up
    // the difference both to find the directory and to reach the member.
    const std::string bytes = std::string(1000, 'S') + read_file("infozip-deflate.zip");
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.ok());
    const auto expected = expected_digests().at("infozip-deflate");
    EXPECT_EQ(sha256_hex(*stream_member(*archive, 0)), expected.at("text.txt"));
}

}  // namespace
}  // namespace kestova
