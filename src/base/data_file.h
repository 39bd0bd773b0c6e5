#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/regular_file.h"
#include "util/result.h"

namespace kestova {

// The whole content of one record of the data folder: a regular file of at most `limit` bytes,
// opened without blocking. Anything else at its name (a FIFO, a socket, a device, a folder) is
// damage: it is set aside as "{name}.corrupt" (said on standard error), so no later read waits
// on it and the next save can take the name, and the read answers NotRegular.
Result<std::string, RegularFileError> read_data_file(const std::filesystem::path& path,
                                                     std::uint64_t limit);

// Sets aside what stands at `path` as read_data_file does, saying so on standard error.
void set_aside_damaged_entry(const std::filesystem::path& path);

}  // namespace kestova
