#pragma once

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kestova::testing {

// Writes `bytes` to `path`, making its folders first.
inline void put(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The permission bits of `path` (set-id and sticky bits included), following links.
inline unsigned mode_of(const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777u;
}

// The text of a process's /proc file; empty when the process is gone, even mid-read (the read
// then fails with ESRCH, which the stream buffer throws).
inline std::string proc_text(const std::filesystem::path& file) {
    try {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// The process ids listed in `file`, one after another; none when it is missing.
inline std::vector<int> pids_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<int> pids;
    for (int pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

// Every regular file below `root` with its bytes, by relative path (links and folders left out).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[std::filesystem::relative(entry.path(), root).string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// `snapshot`, and every folder below `root` as its relative path and a "/", with no bytes.
inline std::map<std::string, std::string> snapshot_with_folders(const std::filesystem::path& root) {
    auto files = snapshot(root);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_directory() && !entry.is_symlink())
            files[std::filesystem::relative(entry.path(), root).string() + "/"] = "";
    }
    return files;
}

}  // namespace kestova::testing
