#include "maint/update_receiver.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "maint/update_feature.h"
#include "platform/env.h"
#include "support/temp_folder.h"
#include "util/encoding.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;

const fs::path kUpdateFixtures = KESTOVA_UPDATE_FIXTURES;

struct Signed {
    std::string message;
    std::string signature;  // Base64 of the signature file
};

// A message signed with the test key by minisign; none when minisign is not installed.
std::optional<Signed> signed_message(const fs::path& folder, std::size_t size) {
    Env files;
    Signed out;
    out.message.resize(size);
    std::mt19937_64 random(5);
    for (char& c : out.message) {
        c = static_cast<char>(random());
    }
    EXPECT_TRUE(files.write_file_synced(folder / "message", out.message));
    const std::string command = "minisign -q -S -s '" + (kUpdateFixtures / "test.sec").string() +
                                "' -m '" + (folder / "message").string() +
                                "' -t test >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    out.signature = base64_encode(files.read_file(folder / "message.minisig").value_or(""));
    return out;
}

MinisignKey receiver_test_key() {
    auto key = read_minisign_key(
        base64_encode(Env().read_file(kUpdateFixtures / "test.pub").value_or("")));
    EXPECT_TRUE(key);
    return key ? *key : MinisignKey{};
}

// However the package arrives (chunk sizes, announced room or none, room too small), what
// the receiver hands back is the package and its digest is the package's.
TEST(UpdateReceiverTest, AnyArrivalGivesThePackageAndItsDigest) {
    testing::TempFolder folder;
    auto large = signed_message(folder.path(), (20 << 20) + 5);
    if (!large) {
        GTEST_SKIP() << "minisign is not installed";
    }
    Env files;
    const Signed small{
        files.read_file(kUpdateFixtures / "package.bin").value_or(""),
        base64_encode(files.read_file(kUpdateFixtures / "package.bin.minisig").value_or(""))};
    struct Case {
        const char* name;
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
    const MinisignKey key = receiver_test_key();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MinisignVerifier verifier(key, c.package.signature);
        UpdatePackage received;
        {
            UpdateReceiver receiver(verifier);
            receiver.reserve(c.reserved);
            const std::string_view message = c.package.message;
            for (std::size_t at = 0; at < message.size(); at += c.chunk) {
                receiver.append(message.substr(at, c.chunk));
                ASSERT_EQ(receiver.size(), std::min(at + c.chunk, message.size()));
            }
            received = receiver.finish();
        }
        EXPECT_TRUE(received.bytes() == c.package.message);
        auto verdict = verifier.finish();
        EXPECT_TRUE(verdict) << (verdict ? "" : verdict.error().text());
    }
}

// A received package is page-aligned, so its whole blocks go to the file directly and the rest
// the usual way: the installed file is the package to the last byte, whatever its length.
TEST(UpdateReceiverTest, ReceivedPackageIsInstalledWhole) {
    testing::TempFolder folder;
    Env files;
    const fs::path installed = folder.path() / "KestovaLauncher" / "KestovaLauncher";
    for (std::size_t size : {std::size_t{3}, std::size_t{4096}, std::size_t{(1 << 20) + 3}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(i * 7 + i / 4096);
        }
        UpdatePackage package;
        package.reserve(size);
        package.append(bytes);
        ASSERT_TRUE(install_update_package(files, package.bytes(), installed));
        EXPECT_TRUE(files.read_file(installed).value_or("") == bytes);
        struct stat info {};
        ASSERT_EQ(::stat(installed.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()),
                                fs::directory_iterator()),
                  1);
    }
}

}  // namespace
}  // namespace kestova
