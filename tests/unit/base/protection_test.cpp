/*
 * Checks that protect wraps bytes under a key file in the data root and that unprotect gives them
 * back only with the same key, label and bytes. Tests that use a data root make their own
 * temporary one, so no key carries over between them. Wrapping comes first in each round trip
 * because protect creates the key, while unprotect must not. Failures are told apart by the kind
 * in StoreError, whose display texts are pinned at the end.
 */
#include "base/protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/protection_internal.h"
#include "build_config.h"
#include "platform/env.h"
#include "support/temp_folder.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using kestova::testing::NoDataRoot;
using kestova::testing::TempDataRoot;
using Kind = StoreError::Kind;

fs::path key_path(const TempDataRoot& root) {
    return root.path() / "Kestova" / "protection.key";
}

TEST(Protection, RoundTripsAnyBytesUnderAFreshOwnerOnlyKey) {
    TempDataRoot root;
    // Covers an empty record, JSON, raw bytes and a large record. The explicit length of 3 is
    // needed because the text starts with a NUL, where a plain C string would end.
    for (std::string plain : {std::string(), std::string("{\"refresh_token\":\"r\"}"),
                              std::string("\0\xff\x01", 3), std::string(100000, 'p')}) {
        auto wrapped = protect(root.env(), plain);
        ASSERT_TRUE(wrapped) << wrapped.error().text();
        EXPECT_EQ(wrapped->find("refresh_token"), std::string::npos);
        auto back = unprotect(root.env(), *wrapped);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, plain);
    }
    // Two wraps of the same bytes differ: every record has its own nonce.
    EXPECT_NE(protect(root.env(), "same").value(), protect(root.env(), "same").value());
    struct stat info {};
    ASSERT_EQ(::stat(key_path(root).c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
}

TEST(Protection, LabelIsTheBuildSetting) {
    // A record opens only under the label it was wrapped with, so changing the build setting makes
    // existing records unreadable. The literal below makes such a change fail here.
    EXPECT_EQ(store_entropy(), build::kProtectionLabel);
    EXPECT_EQ(store_entropy(), "qorvelt.pathmark.dunesky.r4");
}

TEST(Protection, AnythingButTheSameKeyLabelAndBytesFailsToUnwrap) {
    TempDataRoot root;
    std::string wrapped = protect(root.env(), "secret record").value();
    std::string other_label =
        protection_internal::protect_with_label(root.env(), "secret record", "another.label")
            .value();
    // Opens under its own label, which shows that the first case below fails because of the label
    // and not because the record is malformed.
    EXPECT_TRUE(
        protection_internal::unprotect_with_label(root.env(), other_label, "another.label"));

    std::vector<std::pair<std::string, std::string>> cases = {
        {"other label", other_label},
        {"plain json", "{\"games\":[]}"},
        {"empty", ""},
        {"cut short", wrapped.substr(0, wrapped.size() - 1)},
        {"header only", wrapped.substr(0, 20)},
    };
    // Flips the lowest bit of each byte in turn, one case per byte, so no position in the record
    // may go unchecked.
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
        std::string changed = wrapped;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        cases.push_back({"byte " + std::to_string(i) + " changed", changed});
    }
    for (const auto& [name, bytes] : cases) {
        auto result = unprotect(root.env(), bytes);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind, Kind::UnprotectFailed) << name;
    }

    // Nothing was ever protected in this second root, so it holds no key for the record; the kind
    // is the same as for damaged bytes.
    TempDataRoot other_user;
    EXPECT_EQ(unprotect(other_user.env(), wrapped).error().kind, Kind::UnprotectFailed);
}

TEST(Protection, NoDataRootFailsBothWays) {
    NoDataRoot none;
    // Without a data root there is no place for a key, and each direction reports its own kind of
    // failure.
    EXPECT_EQ(protect(none.env(), "x").error().kind, Kind::ProtectFailed);
    EXPECT_EQ(unprotect(none.env(), std::string(40, 'x')).error().kind, Kind::UnprotectFailed);
}

TEST(Protection, UnwrappingNeverCreatesAKey) {
    TempDataRoot root;
    std::string wrapped;
    {
        // Wrapped under another root, so the record is well formed and only its key is missing
        // from the first root.
        TempDataRoot writer;
        wrapped = protect(writer.env(), "x").value();
    }
    EXPECT_FALSE(unprotect(root.env(), wrapped));
    EXPECT_FALSE(fs::exists(root.path() / "Kestova"));
}

TEST(Protection, AnUnusableKeyFileIsKeptAndProtectionFails) {
    TempDataRoot root;
    std::string wrapped = protect(root.env(), "record").value();
    std::string key = root.env().read_file(key_path(root)).value();
    // Leaves 16 of the 32 key bytes. Protect must not replace such a file with a new key, since
    // records wrapped under the old one could then never be opened.
    ASSERT_TRUE(root.env().write_file_synced(key_path(root), key.substr(0, 16)));
    EXPECT_EQ(protect(root.env(), "new").error().kind, Kind::ProtectFailed);
    EXPECT_EQ(unprotect(root.env(), wrapped).error().kind, Kind::UnprotectFailed);
    EXPECT_EQ(root.env().read_file(key_path(root)).value(), key.substr(0, 16));

    // Put back, the old key opens the old record again.
    ASSERT_TRUE(root.env().write_file_synced(key_path(root), key));
    EXPECT_EQ(unprotect(root.env(), wrapped).value(), "record");

    // A folder in the key's place must also make protect fail, and must be left standing.
    fs::remove(key_path(root));
    fs::create_directory(key_path(root));
    EXPECT_EQ(protect(root.env(), "new").error().kind, Kind::ProtectFailed);
    EXPECT_TRUE(fs::is_directory(key_path(root)));
}

// Only the Io kind adds its cause, as the system's text for the errno value after a fixed prefix.
TEST(StoreError, DisplayTexts) {
    struct Case {
        StoreError error;
        const char* text;
    } cases[] = {
        {{Kind::Unavailable, {}}, "secure storage is unavailable on this platform"},
        {{Kind::ProtectFailed, {}}, "failed to protect data"},
        {{Kind::UnprotectFailed, {}}, "failed to unprotect data"},
        {{Kind::Io, IoError::from_errno(ENOENT)}, "io error: No such file or directory"},
        {{Kind::Corrupt, {}}, "corrupt store"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace kestova
