#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kestova::testing {

// A tmpfs of `options` over `folder` while the object lives (mounting needs root), for a full
// or read-only disk as the world has them.
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::filesystem::path& folder, const char* options)
        : folder_(folder), options_(options) {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0)
            error_ = std::strerror(errno);
    }
    ~ScopedTmpfs() {
        if (error_.empty())
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    // Empty once mounted.
    const std::string& error() const { return error_; }

    // What was written stays readable; every later write fails with EROFS.
    bool make_read_only() {
        return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                       options_.c_str()) == 0;
    }

private:
    std::filesystem::path folder_;
    std::string options_;
    std::string error_;
};

}  // namespace kestova::testing
