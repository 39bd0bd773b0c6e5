#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "deploy/journal.h"

namespace kestova {

struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;  // nanoseconds since 1970; 0 for a time before that
};

struct FileState {
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::string sha;
    bool operator==(const FileState&) const = default;
};

// The deployment's record of files it has seen; an optimisation only, it never fails.
struct FileStateCache {
    std::filesystem::path path;  // "." when there is no vault: never read or written
    std::unordered_map<std::string, FileState> files;
    bool dirty = false;
    Env* env = nullptr;  // what load_file_states read it through; it is saved through the same

    const FileState* find(const std::string& key) const;
};

// targetRoot, "|", relPath with "\" turned into "/".
std::string file_state_key(std::string_view target_root, std::string_view rel_path);
// Follows links; none when the metadata cannot be read.
std::optional<FileStamp> file_stamp(Env& env, const std::filesystem::path& path);
// vault/state/deploy-{package id}-{16 hex of sha256(lower-cased main_root)}.json; "." without a
// vault.
std::filesystem::path file_state_path(const Journal& journal);

FileStateCache load_file_states(const Journal& journal);
void save_file_states(FileStateCache& cache);
void remember_file_state(FileStateCache& cache, const std::string& key,
                         const std::filesystem::path& path, const std::string& digest);
void forget_file_states(FileStateCache& cache);

}  // namespace kestova
