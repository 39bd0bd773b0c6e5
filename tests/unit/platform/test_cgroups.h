#pragma once

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kestova::testing {

// Removes a test's cgroup `folder` after the groups below it (their files go with them).
inline void remove_groups(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_directory(error))
            remove_groups(entry.path());
    }
    ::rmdir(folder.c_str());
}

}  // namespace kestova::testing
