#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "deploy/install_error.h"

namespace kestova {

class Env;

// What an expansion leaves free on every disk it writes to, for the game and the system.
inline constexpr std::uint64_t kDiskReserve = std::uint64_t{128} << 20;

struct DiskNeed {
    std::filesystem::path folder;
    std::uint64_t bytes = 0;  // still to be written below the folder
};

// NoRoom, naming the archive `rel_path`, when a file system among the folders' would keep less
// than kDiskReserve free once the bytes are written; needs of folders on one file system add
// up. A file system that cannot be looked at is not held against the writes.
Status<InstallError> check_disk_room(Env& env, const std::vector<DiskNeed>& needs,
                                     const std::string& rel_path);

}  // namespace kestova
