#include "fake-server/packages.h"

#include <zstd.h>

#include <stdexcept>

namespace kestova::fake {

namespace {

std::string zstd_compress(const std::string& content, const std::optional<std::string>& dict) {
    std::string out(ZSTD_compressBound(content.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    size_t size = dict ? ZSTD_compress_usingDict(context, out.data(), out.size(), content.data(),
                                                 content.size(), dict->data(), dict->size(), 3)
                       : ZSTD_compressCCtx(context, out.data(), out.size(), content.data(),
                                           content.size(), 3);
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size))
        throw std::runtime_error("zstd compression failed");
    out.resize(size);
    return out;
}

std::string stored_bytes(const PackageFileSpec& file, const PackageSpec& spec) {
    if (file.compression == "zstd")
        return zstd_compress(file.content, spec.dictionary);
    return file.content;
}

}  // namespace

Json package_manifest(const PackageSpec& spec) {
    Json files = Json::array();
    for (const auto& file : spec.files) {
        std::string stored = stored_bytes(file, spec);
        Json entry{{"targetRoot", file.target_root},  {"relPath", file.rel_path},
                   {"blobName", sha256_hex(stored)},  {"sha256Plain", sha256_hex(file.content)},
                   {"compression", file.compression}, {"sizePlain", file.content.size()},
                   {"sizeCipher", stored.size()},     {"isOverwrite", file.is_overwrite}};
        if (!file.file_role.empty())
            entry["fileRole"] = file.file_role;
        files.push_back(std::move(entry));
    }
    Json manifest{{"package", {{"id", spec.package_id}, {"version", spec.version}}},
                  {"installMode", spec.install_mode},
                  {"files", std::move(files)}};
    if (spec.dictionary) {
        manifest["dictionary"] = {{"blobName", sha256_hex(*spec.dictionary)},
                                  {"sha256Plain", sha256_hex(*spec.dictionary)},
                                  {"compression", "none"},
                                  {"sizePlain", spec.dictionary->size()},
                                  {"sizeCipher", spec.dictionary->size()}};
    }
    if (spec.install_script)
        manifest["installScript"] = *spec.install_script;
    if (spec.mod_activation)
        manifest["modActivation"] = *spec.mod_activation;
    return manifest;
}

std::vector<std::pair<std::string, std::string>> package_blobs(const PackageSpec& spec) {
    std::vector<std::pair<std::string, std::string>> blobs;
    for (const auto& file : spec.files) {
        std::string stored = stored_bytes(file, spec);
        blobs.emplace_back(sha256_hex(stored), std::move(stored));
    }
    if (spec.dictionary)
        blobs.emplace_back(sha256_hex(*spec.dictionary), *spec.dictionary);
    return blobs;
}

Json publish_package(FakeServer& server, std::int64_t game_id, const PackageSpec& spec) {
    for (auto& [name, bytes] : package_blobs(spec))
        server.add_blob(spec.package_id, name, std::move(bytes));
    Json manifest = package_manifest(spec);
    server.set_manifest(game_id, manifest);
    return manifest;
}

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
