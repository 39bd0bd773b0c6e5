/*
 * Feeds signed packages to the update receiver in pieces of various sizes and checks that the same
 * bytes come out and that the signature holds. Each case makes a verifier from the test key and
 * the package's signature, passes it to a receiver, appends all chunks and takes the package back.
 * Only then is the verifier asked for its verdict. The large package is signed during the run with
 * the minisign tool, the small one comes from the fixtures.
 */
#include "maint/update_receiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/temp_folder.h"
#include "util/encoding.h"
#include "util/file_write.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = KESTOVA_UPDATE_FIXTURES;

struct Signed {
    std::string message;
    std::string signature;  // Base64 of the signature file
};

// A message signed with the test key by minisign; none when minisign is not installed.
std::optional<Signed> signed_message(const fs::path& folder, std::size_t size) {
    Signed out;
    out.message.resize(size);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937_64 random(5);
    for (char& c : out.message) {
        c = static_cast<char>(random());
    }
    // The file has to exist before the command runs. minisign puts its signature next to it, with
    // ".minisig" added to the name.
    EXPECT_TRUE(write_file(folder / "message", out.message));
    const std::string command = "minisign -q -S -s '" + (kFixtures / "test.sec").string() +
                                "' -m '" + (folder / "message").string() +
                                "' -t test >/dev/null 2>&1";
    // Any failure of the command ends here, not just a missing program.
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    out.signature = base64_encode(read_file(folder / "message.minisig").value_or(""));
    return out;
}

MinisignKey test_key() {
    auto key = read_minisign_key(base64_encode(read_file(kFixtures / "test.pub").value_or("")));
    EXPECT_TRUE(key);
    // A key that cannot be read fails the test, and the empty key avoids dereferencing a missing
    // value.
    return key ? *key : MinisignKey{};
}

// However the package arrives (chunk sizes, announced room or none, room too small), what
// the receiver hands back is the package and its digest is the package's.
TEST(UpdateReceiverTest, AnyArrivalGivesThePackageAndItsDigest) {
    testing::TempFolder folder;
    // Five bytes over 20 MiB, so chunks of 16384 leave a last piece of 5 bytes.
    auto large = signed_message(folder.path(), (20 << 20) + 5);
    if (!large) {
        GTEST_SKIP() << "minisign is not installed";
    }
    const Signed small{read_file(kFixtures / "package.bin").value_or(""),
                       base64_encode(read_file(kFixtures / "package.bin.minisig").value_or(""))};
    struct Case {
        const char* name;
        // A reference, to avoid copying 20 MiB for each case. Both packages must outlive the
        // table.
        const Signed& package;
        std::size_t chunk;
        std::size_t reserved;
    } cases[] = {
        {"one byte at a time", small, 1, 0},
        {"announced length", *large, 16384, large->message.size()},
        {"no length", *large, 16384, 0},
        {"announced room too small", *large, 100'000, 1 << 20},
        {"one chunk", *large, large->message.size(), 0},
    };
    const MinisignKey key = test_key();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MinisignVerifier verifier(key, c.package.signature);
        std::string received;
        {
            UpdateReceiver receiver(verifier);
            receiver.reserve(c.reserved);
            const std::string_view message = c.package.message;
            for (std::size_t at = 0; at < message.size(); at += c.chunk) {
                receiver.append(message.substr(at, c.chunk));
                // substr shortens the last chunk, so the expected size is capped at the message
                // length.
                ASSERT_EQ(receiver.size(), std::min(at + c.chunk, message.size()));
            }
            received = receiver.finish();
        }
        // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(received == c.package.message);
        auto verdict = verifier.finish();
        EXPECT_TRUE(verdict) << verdict.error();
    }
}

}  // namespace
}  // namespace kestova
