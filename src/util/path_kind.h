#pragma once

#include <filesystem>
#include <system_error>

namespace kestova {

// Whether `path` names a folder now; a path that cannot be looked at is none.
inline bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace kestova
