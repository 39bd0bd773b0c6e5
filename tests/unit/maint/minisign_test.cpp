/*
 * Checks signature verification on fixture files and compares it with the minisign program where
 * that is installed. Each case goes through verify_minisign in one call and through a
 * MinisignVerifier fed in pieces, and both must reach the same verdict. The remaining tests cover
 * signature texts that cannot be read and the two accepted forms of a public key.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "maint/minisign.h"
#include "platform/env.h"
#include "support/temp_folder.h"
#include "util/encoding.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = KESTOVA_UPDATE_FIXTURES;

// A fixture that cannot be read fails the test and yields empty text, so the test goes on instead
// of dereferencing an error.
std::string fixture(const char* name) {
    auto text = Env().read_file(kFixtures / name);
    EXPECT_TRUE(text) << name;
    return text ? *text : std::string();
}

// The key reader gets the whole key file in base64, the first of the two forms compared in the
// last test.
MinisignKey test_key() {
    auto key = read_minisign_key(base64_encode(fixture("test.pub")));
    EXPECT_TRUE(key) << (key ? "" : key.error().text());
    return key ? *key : MinisignKey{};
}

// The trusted comment line changed, its global signature left as it was.
std::string with_other_comment(std::string signature_file) {
    const std::string from = "trusted comment: kestova 1.0.0";
    // The fixture has to contain this exact comment: if it is not found, replace throws
    // out_of_range.
    signature_file.replace(signature_file.find(from), from.size(),
                           "trusted comment: kestova 9.9.9");
    return signature_file;
}

// What `minisign -V -H` says of the same files; -1 when minisign is not installed.
int minisign_verdict(const fs::path& folder, const std::string& message,
                     const std::string& signature_file) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
        return -1;
    }
    Env files;
    EXPECT_TRUE(files.write_file_synced(folder / "message", message));
    EXPECT_TRUE(files.write_file_synced(folder / "message.minisig", signature_file));
    // The -H option makes minisign insist on a prehashed signature, so it refuses the legacy
    // fixture just as the code under test should.
    const std::string command = "minisign -q -V -H -p '" + (kFixtures / "test.pub").string() +
                                "' -m '" + (folder / "message").string() + "' -x '" +
                                (folder / "message.minisig").string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? 1 : 0;
}

TEST(MinisignTest, AgreesWithMinisignOnEveryFixture) {
    const std::string package = fixture("package.bin");
    std::string changed = package;
    // Flips the lowest bit of the fourth byte, so the package must be at least four bytes long.
    changed[3] ^= 0x01;
    // Another key, an altered trusted comment and the legacy form can be told from the signature
    // file. A changed byte in the message shows up no earlier than finish().
    struct Case {
        const char* name;
        std::string message;
        std::string signature_file;
        bool valid;
        bool refused_before_message;  // the signature file alone tells
    } cases[] = {
        {"good package", package, fixture("package.bin.minisig"), true, false},
        {"one byte changed", changed, fixture("package.bin.minisig"), false, false},
        {"signed by another key", package, fixture("package.other.minisig"), false, true},
        {"trusted comment changed", package, with_other_comment(fixture("package.bin.minisig")),
         false, true},
        {"legacy signature", package, fixture("package.legacy.minisig"), false, true},
    };
    const MinisignKey key = test_key();
    testing::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto verdict = verify_minisign(key, base64_encode(c.signature_file), c.message);
        EXPECT_EQ(verdict.ok(), c.valid);
        if (!verdict) {
            EXPECT_NE(verdict.error().text().find("signature"), std::string::npos)
                << verdict.error().text();
        }
        // The same verdict when the message arrives in pieces, as a download delivers it.
        MinisignVerifier pieces(key, base64_encode(c.signature_file));
        const auto before = pieces.refusal_before_message();
        EXPECT_EQ(!before, c.refused_before_message);
        if (!before) {
            EXPECT_NE(before.error().text().find("signature"), std::string::npos)
                << before.error().text();
        }
        // An empty piece must not alter the result.
        pieces.update("");
        // Seven-byte steps do not line up with power-of-two blocks, and the last piece may be
        // shorter: 20 bytes would arrive as 7, 7 and 6.
        for (std::size_t at = 0; at < c.message.size(); at += 7) {
            pieces.update(std::string_view(c.message).substr(at, 7));
        }
        // Pieces are fed even after an early refusal, and finish() must then still fail.
        EXPECT_EQ(pieces.finish().ok(), c.valid);
        const int minisign = minisign_verdict(folder.path(), c.message, c.signature_file);
        // A negative verdict means there is no minisign here, so the comparison is left out.
        if (minisign >= 0) {
            EXPECT_EQ(minisign == 1, c.valid) << "minisign disagrees";
        }
    }
}

TEST(MinisignTest, SignatureTextsThatDoNotReadFailNamingTheSignature) {
    const MinisignKey key = test_key();
    // The three texts are not base64, base64 with too few lines, and nothing at all.
    for (const std::string& signature :
         {std::string("not base64!"), base64_encode("two\nlines\n"), std::string()}) {
        auto verdict = verify_minisign(key, signature, "x");
        ASSERT_FALSE(verdict);
        EXPECT_NE(verdict.error().text().find("signature"), std::string::npos)
            << verdict.error().text();
        // The constructor accepts an unreadable signature and keeps the error until asked, with
        // the same kind that verify_minisign reports.
        EXPECT_EQ(MinisignVerifier(key, signature).refusal_before_message().error().kind,
                  verdict.error().kind);
    }
}

TEST(MinisignTest, KeyReadsFromTheWholeKeyFileOrItsKeyLine) {
    const std::string file = fixture("test.pub");
    const std::string encoded = base64_encode(file);
    EXPECT_EQ(encoded.size(), 152u);
    // The key is the 56 characters after the first newline, past the comment line. Read alone, it
    // must give the same key and id as the whole file.
    const std::string key_line = file.substr(file.find('\n') + 1, 56);
    auto from_file = read_minisign_key(encoded);
    auto from_line = read_minisign_key(key_line);
    ASSERT_TRUE(from_file);
    ASSERT_TRUE(from_line);
    EXPECT_EQ(from_file->public_key, from_line->public_key);
    EXPECT_EQ(from_file->key_id, from_line->key_id);

    for (const char* bad : {"", "AAAA", "untrusted comment: x"}) {
        EXPECT_FALSE(read_minisign_key(bad)) << bad;
    }
}

}  // namespace
}  // namespace kestova
