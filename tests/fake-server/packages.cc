/*
 * Turns a PackageSpec into what the fake server hands out: a manifest describing the files, and
 * the blobs holding their stored bytes. Both are derived separately from the same spec, but each
 * runs the same storing step and names a blob by the SHA-256 of the result, so the two agree
 * without sharing state. Publishing joins them on a server, with blobs kept under the package id
 * and the manifest under the game id. The install configuration is built independently of any
 * package.
 */
#include "fake-server/packages.h"

#include <zstd.h>

#include <stdexcept>

namespace kestova::fake {

namespace {

std::string zstd_compress(const std::string& content, const std::optional<std::string>& dict) {
    // ZSTD_compressBound gives the worst-case size, so the output always fits; the string is cut
    // to the real size afterwards.
    std::string out(ZSTD_compressBound(content.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    size_t size = dict ? ZSTD_compress_usingDict(context, out.data(), out.size(), content.data(),
                                                 content.size(), dict->data(), dict->size(), 3)
                       : ZSTD_compressCCtx(context, out.data(), out.size(), content.data(),
                                           content.size(), 3);
    // Freed before the error check, so the throw below does not leak the context.
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size))
        throw std::runtime_error("zstd compression failed");
    out.resize(size);
    return out;
}

std::string stored_bytes(const PackageFileSpec& file, const PackageSpec& package_spec) {
    // Only "zstd" changes the bytes. With any other value the content is stored as it is, though
    // the manifest still carries that value.
    if (file.compression == "zstd")
        return zstd_compress(file.content, package_spec.dictionary);
    return file.content;
}

}  // namespace

Json package_manifest(const PackageSpec& package_spec) {
    Json files = Json::array();
    for (const auto& file : package_spec.files) {
        // Compression is repeated here because the manifest needs the hash and size of the stored
        // form as well as the plain one. For an uncompressed "hello", both sizes are 5 and
        // blobName equals sha256Plain; with zstd they describe different bytes.
        std::string stored = stored_bytes(file, package_spec);
        Json entry{{"targetRoot", file.target_root},  {"relPath", file.rel_path},
                   {"blobName", sha256_hex(stored)},  {"sha256Plain", sha256_hex(file.content)},
                   {"compression", file.compression}, {"sizePlain", file.content.size()},
                   {"sizeCipher", stored.size()},     {"isOverwrite", file.is_overwrite}};
        // Optional parts are left out of the JSON when unset, not written as empty strings or
        // null; the dictionary, script and activation below follow the same rule.
        if (!file.file_role.empty())
            entry["fileRole"] = file.file_role;
        files.push_back(std::move(entry));
    }
    Json manifest{{"package", {{"id", package_spec.package_id}, {"version", package_spec.version}}},
                  {"installMode", package_spec.install_mode},
                  {"files", std::move(files)}};
    if (package_spec.dictionary) {
        // The dictionary is stored raw, so its blob name and plain hash are the same, as are its
        // two sizes.
        manifest["dictionary"] = {{"blobName", sha256_hex(*package_spec.dictionary)},
                                  {"sha256Plain", sha256_hex(*package_spec.dictionary)},
                                  {"compression", "none"},
                                  {"sizePlain", package_spec.dictionary->size()},
                                  {"sizeCipher", package_spec.dictionary->size()}};
    }
    if (package_spec.install_script)
        manifest["installScript"] = *package_spec.install_script;
    if (package_spec.mod_activation)
        manifest["modActivation"] = *package_spec.mod_activation;
    return manifest;
}

std::vector<std::pair<std::string, std::string>> package_blobs(const PackageSpec& package_spec) {
    std::vector<std::pair<std::string, std::string>> blobs;
    for (const auto& file : package_spec.files) {
        std::string stored = stored_bytes(file, package_spec);
        // Hashing and moving in one call is fine in either argument order: std::move is only a
        // cast, and the string is emptied inside emplace_back, after the hash has been computed.
        // Files with equal stored bytes produce repeated entries with the same name.
        blobs.emplace_back(sha256_hex(stored), std::move(stored));
    }
    if (package_spec.dictionary)
        blobs.emplace_back(sha256_hex(*package_spec.dictionary), *package_spec.dictionary);
    return blobs;
}

Json publish_package(FakeServer& server, std::int64_t game_id, const PackageSpec& package_spec) {
    // Blobs go in before the manifest, so a client that sees the manifest can already fetch what
    // it names. The loop keeps the temporary vector alive, which allows the bytes to be moved out
    // of it.
    for (auto& [name, bytes] : package_blobs(package_spec))
        server.add_blob(package_spec.package_id, name, std::move(bytes));
    Json manifest = package_manifest(package_spec);
    server.set_manifest(game_id, manifest);
    return manifest;
}

// The presence of mod_folder decides the shape: with it the layout is "dual" and steps has a "mod"
// entry, without it the layout is "single" and only "main" exists.
Json ready_install_config(const std::filesystem::path& game_folder,
                          std::optional<std::string> expected_exe,
                          std::optional<std::filesystem::path> mod_folder, std::string title) {
    Json main{{"label", "game"}, {"path", game_folder.string()}};
    if (expected_exe)
        main["expectedExe"] = *expected_exe;
    Json config{{"status", "ready"},
                {"layout", mod_folder ? "dual" : "single"},
                {"game", {{"title", title}, {"coverImage", "cover.png"}}},
                {"steps", {{"main", main}}}};
    if (mod_folder)
        config["steps"]["mod"] = {{"label", "mod"}, {"path", mod_folder->string()}};
    return config;
}

}  // namespace kestova::fake
