/*
 * Tests the readers that turn server replies and stored files into usable values: the patch
 * manifest, the response cache and the package dictionary. The manifest can be read from a parsed
 * tree or straight from its text, and the tree's reader serves as the measure for the text's. The
 * cache tests write entries to disk by hand and read them back by key. The dictionary test takes
 * one descriptor through its outcomes in turn, and its steps depend on the blob the earlier ones
 * left on disk.
 */
#include "install/manifest.h"

#include <gtest/gtest.h>

#include <tuple>

#include "install/dictionary.h"
#include "platform/env.h"
#include "support/temp_folder.h"
#include "util/sha256.h"
#include "vault/layout.h"

namespace kestova {
namespace {

// As long as a SHA-256 digest in hex and made of a hex digit, so it can stand for both a blob name
// and a digest.
const std::string kBlob(64, 'b');

// An entry the reader accepts, with a backslash in its path. Tests erase or add keys on their own
// copy.
Json file_json() {
    return Json{{"targetRoot", "main"},
                {"relPath", "a\\b.txt"},
                {"blobName", kBlob},
                {"sha256Plain", kBlob}};
}

TEST(ManifestReaders, FilesAreSkippedOrDefaultedKeyByKey) {
    Json no_digest = file_json();
    no_digest.erase("sha256Plain");
    // Optional keys with unusable values fall back to defaults and the entry stays: a size of -1
    // or 1.5 reads as 0, and a compression that is no string reads as "none".
    Json odd = file_json();
    odd["sizePlain"] = -1;
    odd["sizeCipher"] = 1.5;
    odd["compression"] = 3;
    odd["fileRole"] = "Script_Asset";
    Json asset = file_json();
    asset["fileRole"] = "scriptAsset";
    asset["sizeCipher"] = 12;
    // The bare number and the entry without a digest are dropped, so four items give two files:
    // files[0] comes from odd and files[1] from asset.
    auto files = read_manifest_files(Json{{"files", Json::array({1, odd, no_digest, asset})}});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size_plain, 0u);
    EXPECT_EQ(files[0].size_cipher, 0u);
    EXPECT_EQ(files[0].compression, "none");
    EXPECT_FALSE(files[0].is_script_asset);
    EXPECT_TRUE(files[1].is_script_asset);
    EXPECT_EQ(files[1].size_cipher, 12u);
}

TEST(ManifestReaders, PackageScriptDictionaryAndPlan) {
    struct Case {
        Json id;
        std::optional<std::int64_t> expected;
    };
    // Only a JSON integer is an id: -3 is kept, while 3.0 is a floating-point value and "3" is a
    // string, and neither is converted.
    for (const auto& c :
         {Case{3, 3}, Case{-3, -3}, Case{3.0, std::nullopt}, Case{"3", std::nullopt}}) {
        Json manifest{{"package", {{"id", c.id}}}, {"files", Json::array({file_json()})}};
        EXPECT_EQ(read_patch_manifest(manifest).package_id, c.expected) << c.id;
    }
    Json manifest{{"package", {{"id", 1}}},
                  {"files", Json::array({file_json()})},
                  {"installMode", "Script"},
                  {"installScript", "tools\\run.cmd"},
                  {"dictionary", {{"blobName", kBlob}}},
                  {"modActivation", {{"kind", "paradox"}, {"name", "m"}}}};
    auto read = read_patch_manifest(manifest);
    // "Script" with a capital does not select the script mode, yet the script's path is still read
    // and its backslash turned into a slash. The dictionary entry names no target root and gets
    // "dict".
    EXPECT_FALSE(read.script_package);
    EXPECT_EQ(read.version, "");
    EXPECT_EQ(read.install_script, "tools/run.cmd");
    ASSERT_TRUE(read.dictionary.has_value());
    EXPECT_EQ(read.dictionary->target_root, "dict");
    // The activation block still lacks its displayName, and an incomplete block is dropped as a
    // whole.
    EXPECT_FALSE(read.activation.has_value());
    manifest["modActivation"]["displayName"] = "M";
    // A null version reads as no version, which differs from an empty one: the latter would print
    // a line in the descriptor.
    manifest["modActivation"]["supportedVersion"] = nullptr;
    manifest["installScript"] = "";
    read = read_patch_manifest(manifest);
    ASSERT_TRUE(read.activation.has_value());
    EXPECT_FALSE(read.activation->supported_version.has_value());
    EXPECT_FALSE(read.install_script.has_value());
}

// The reply read from its text gives what its tree gives, for repeated keys, values of the wrong
// type, containers where a value belongs and a list that is not one; text that is no JSON, or
// nests past the limit, is left to the tree's reader.
TEST(ManifestReaders, TextReadsAsItsTree) {
    const std::string blob = "\"blobName\":\"" + kBlob + "\",\"sha256Plain\":\"" + kBlob + "\"";
    // Left without its closing brace, so each text below can add keys, or repeat one, before
    // closing the entry.
    const std::string entry = "{\"targetRoot\":\"main\",\"relPath\":\"a\\\\b\"," + blob;
    // These brackets alone use up the permitted depth. Placed inside a file entry, they go past
    // it.
    const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    const std::string texts[] = {
        "{\"package\":{\"id\":4,\"version\":\"2\"},\"files\":[" + entry + "}]}",
        "{\"files\":[1,[" + entry + "}],{\"x\":[{\"y\":{}}]}," + entry +
            ",\"sizePlain\":-1,\"sizeCipher\":1.5,\"compression\":3,\"fileRole\":\"Script_Asset\","
            "\"isOverwrite\":\"yes\"}," +
            entry +
            ",\"sizeCipher\":12,\"sizePlain\":7,\"fileRole\":\"scriptAsset\",\"isOverwrite\":true,"
            "\"compression\":\"zstd\"}]}",
        "{\"files\":[" + entry + ",\"blobName\":5}," + entry + ",\"relPath\":{\"a\":[1]}}," +
            entry +
            ",\"sizeCipher\":3,\"sizeCipher\":null,\"isOverwrite\":true,\"isOverwrite\":0}]}",
        "{\"files\":[" + entry + "}],\"files\":[" + entry + ",\"relPath\":\"c\"}]}",
        "{\"files\":[" + entry + "}],\"files\":{\"a\":[" + entry + "}]}}",
        "{\"files\":[" + entry + "}],\"files\":\"none\",\"package\":{\"id\":2}}",
        "{\"a\":{\"files\":[" + entry + "}]},\"dictionary\":{" + blob + "}}",
        "{\"files\":[" + entry + "}],\"dictionary\":{" + blob +
            "},\"installMode\":\"script\",\"installScript\":\"s\\\\r.cmd\","
            "\"modActivation\":{\"kind\":\"k\",\"name\":\"n\",\"displayName\":\"N\"}}",
        "[{\"files\":[" + entry + "}]}]",
        "{\"files\":[" + entry + "}]} x",
        "{\"files\":[" + entry + ",\"relPath\":\"\xff\"}]}",
        "{\"files\":[" + entry + ",\"x\":" + deep + "}]}",
        "",
    };
    // Compares field by field, so a field added to ManifestFile must be added to both ties or a
    // difference in it goes unseen.
    auto same = [](const ManifestFile& a, const ManifestFile& b) {
        return std::tie(a.target_root, a.rel_path, a.blob_name, a.sha256_plain, a.compression,
                        a.size_plain, a.size_cipher, a.is_overwrite, a.is_script_asset) ==
               std::tie(b.target_root, b.rel_path, b.blob_name, b.sha256_plain, b.compression,
                        b.size_plain, b.size_cipher, b.is_overwrite, b.is_script_asset);
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 200));
        auto tree = parse_json(text);
        auto read = read_patch_manifest_text(text);
        // No expected values are written out: a text the tree's parser refuses must give nothing
        // here, and one it accepts must give the same result.
        ASSERT_EQ(read.has_value(), tree.ok());
        if (!read)
            continue;
        auto expected = read_patch_manifest(*tree);
        EXPECT_EQ(read->package_id, expected.package_id);
        EXPECT_EQ(read->version, expected.version);
        ASSERT_EQ(read->files.size(), expected.files.size());
        for (std::size_t i = 0; i < read->files.size(); ++i)
            EXPECT_TRUE(same(read->files[i], expected.files[i])) << i;
        EXPECT_EQ(read->dictionary.has_value(), expected.dictionary.has_value());
        EXPECT_EQ(read->script_package, expected.script_package);
        EXPECT_EQ(read->install_script, expected.install_script);
        EXPECT_EQ(read->activation.has_value(), expected.activation.has_value());
    }
}

TEST(ResponseCache, KeysEntriesAndSizeLimit) {
    testing::TempDataRoot home;
    // A key that is too long, empty or holds a dot gets no path, so no file can be read or written
    // for it.
    EXPECT_FALSE(api_cache_path(home.env(), std::string(97, 'k')).has_value());
    EXPECT_FALSE(api_cache_path(home.env(), "").has_value());
    EXPECT_FALSE(api_cache_path(home.env(), "a.b").has_value());
    auto path = api_cache_path(home.env(), "manifest--4");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->filename(), "manifest--4.json");

    // A null body is still a body and comes back as the text "null". An etag that is not a string
    // makes the entry unreadable, as the next write shows.
    ASSERT_TRUE(home.env().write_file_synced(*path, R"({"body":null,"etag":"\"1\""})").ok());
    auto entry = read_cached_response(home.env(), "manifest--4");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->body(), "null");
    ASSERT_TRUE(home.env().write_file_synced(*path, R"({"body":1,"etag":5})").ok());
    EXPECT_FALSE(read_cached_response(home.env(), "manifest--4").has_value());

    const std::string head = R"({"body":")", tail = R"(","etag":""})";
    // Fills the body so that the whole file is exactly at the limit: head has 9 characters and
    // tail 12, which leaves the limit minus 21 for the x's.
    std::string big =
        head + std::string(kMaxCachedResponseBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(big.size(), kMaxCachedResponseBytes);
    ASSERT_TRUE(home.env().write_file_synced(*path, big).ok());
    EXPECT_TRUE(read_cached_response(home.env(), "manifest--4").has_value());
    // One trailing blank leaves the JSON valid, so size alone is the reason for the refusal. The
    // oversized file is also deleted.
    ASSERT_TRUE(home.env().write_file_synced(*path, big + " ").ok());
    EXPECT_FALSE(read_cached_response(home.env(), "manifest--4").has_value());
    EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST(ResponseCache, EntriesAreSplitWithoutReadingTheirBody) {
    testing::TempDataRoot home;
    auto path = api_cache_path(home.env(), "manifest-1");
    ASSERT_TRUE(path.has_value());
    struct Case {
        const char* stored;
        std::optional<std::string> etag, body;  // none: not read
    };
    // In the second row the etag's own text contains an escaped "etag" key, which must not be
    // taken for the real one. The last three rows are not read at all: something follows the
    // entry, or one of its two keys is absent.
    const Case cases[] = {
        // A body of its own "etag" key: the entry's etag is the last.
        {R"({"body":{"a":1,"etag":"in body"},"etag":"W/\"7\""})", "W/\"7\"",
         R"({"a":1,"etag":"in body"})"},
        {R"({"body":[1,2],"etag":"x,\"etag\":y"})", "x,\"etag\":y", "[1,2]"},
        // Another printing of the same entry is read through its tree.
        {"{ \"etag\" : \"e\",\n \"body\" : [ 1 ] }\n", "e", "[1]"},
        // A damaged body is kept as it is, and found when it is read.
        {R"({"body":{"files":[,"etag":"e"})", "e", R"({"files":[)"},
        {R"({"body":[1],"etag":"e"} x)", std::nullopt, std::nullopt},
        {R"({"body":[1]})", std::nullopt, std::nullopt},
        {R"({"etag":"e"})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(home.env().write_file_synced(*path, c.stored).ok());
        auto entry = read_cached_response(home.env(), "manifest-1");
        ASSERT_EQ(entry.has_value(), c.etag.has_value());
        if (!entry)
            continue;
        EXPECT_EQ(entry->etag, *c.etag);
        EXPECT_EQ(entry->body(), *c.body);
    }
}

TEST(PackageDictionary, LoadsVerifiesAndDiscardsABadDigest) {
    testing::TempDataRoot home;
    // Without a descriptor the call succeeds and holds no dictionary, which is not an error. This
    // is why the value further down is reached through two dereferences.
    EXPECT_FALSE(load_package_dictionary(home.env(), 5, std::nullopt)->has_value());
    std::string bytes = "dictionary bytes";
    ManifestFile descriptor;
    descriptor.blob_name = sha256_hex(bytes);
    descriptor.compression = "none";
    // The blob has not been stored yet, so the dictionary is reported as unavailable.
    EXPECT_EQ(dictionary_error_text(load_package_dictionary(home.env(), 5, descriptor).error()),
              "دیکشنری فشرده‌سازی بسته در دسترس نیست.");
    auto path = blob_path(home.env(), 5, descriptor.blob_name);
    ASSERT_TRUE(home.env().write_file_synced(*path, bytes).ok());
    EXPECT_EQ(**load_package_dictionary(home.env(), 5, descriptor), bytes);
    // The stored bytes are not zstd data, so unpacking fails. The blob stays on disk, since the
    // next step still finds it and reaches the digest check.
    descriptor.compression = "zstd";
    EXPECT_EQ(dictionary_error_text(load_package_dictionary(home.env(), 5, descriptor).error()),
              "دیکشنری فشرده‌سازی بسته قابل بازگشایی نبود.");
    descriptor.compression = "none";
    // This is the right digest in upper case. The comparison is by exact text, so it counts as a
    // mismatch, and the blob is deleted along with the error.
    descriptor.sha256_plain = sha256_hex(bytes);
    for (char& c : descriptor.sha256_plain)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(dictionary_error_text(load_package_dictionary(home.env(), 5, descriptor).error()),
              "دیکشنری فشرده‌سازی بسته معتبر نبود.");
    EXPECT_FALSE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace kestova
