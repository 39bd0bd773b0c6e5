#pragma once

#include <cstdint>
#include <string>

namespace kestova {

// One file of a package's manifest, as the deployment engine reads it.
struct ManifestFile {
    std::string target_root;        // "mod" selects the mod folder; anything else the game folder
    std::string rel_path;           // relative to its root, either separator
    std::string blob_name;          // the vault blob holding the stored content
    std::string sha256_plain;       // SHA-256 of the decoded content, lower-case hex
    std::string compression;        // "none", "brotli" or "zstd"
    std::uint64_t size_plain = 0;   // decoded length; 0 when unknown
    std::uint64_t size_cipher = 0;  // stored length
    bool is_overwrite = false;      // the manifest expects the file to exist before deployment
};

}  // namespace kestova
