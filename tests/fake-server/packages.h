#pragma once

// Patch packages for the fake server: manifests with their blobs, and install configurations.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake-server/fake_server.h"

namespace kestova::fake {

struct PackageFileSpec {
    std::string target_root = "main";
    std::string rel_path;  // as the server writes it; "Data\\File.pak" is fine
    std::string content;
    std::string compression = "none";  // "none", or "zstd" (with the package dictionary if any)
    bool is_overwrite = false;
    std::string file_role;  // "script_asset" for a staged input of the install script
};

struct PackageSpec {
    std::int64_t package_id = 0;
    std::string version = "1.0.0";
    std::vector<PackageFileSpec> files;
    std::optional<std::string> dictionary;  // raw zstd dictionary bytes, stored uncompressed
    std::string install_mode = "copy";
    std::optional<std::string> install_script;
    std::optional<Json> mod_activation;
};

// The manifest of the package (its blobs' names filled in).
Json package_manifest(const PackageSpec& package_spec);
// Every blob of the package under its name, for server.add_blob or a fixture folder.
std::vector<std::pair<std::string, std::string>> package_blobs(const PackageSpec& package_spec);
// Adds the blobs and serves the manifest for the game; answers the manifest.
Json publish_package(FakeServer& server, std::int64_t game_id, const PackageSpec& package_spec);

// {"status": "ready", "game": {...}, "steps": {"main": {...}, "mod": {...}}}.
Json ready_install_config(const std::filesystem::path& game_folder,
                          std::optional<std::string> expected_exe = std::nullopt,
                          std::optional<std::filesystem::path> mod_folder = std::nullopt,
                          std::string title = "Test Game");

}  // namespace kestova::fake
