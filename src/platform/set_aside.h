#pragma once

#include <filesystem>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova::platform {

// Renames whatever is at `path` (a file, a folder, a FIFO, a link itself) to "{path}.corrupt",
// or to "{path}.corrupt.{n}" with the first free n, so that nothing reads or waits on it again
// and the name is free for a new file. The new path.
Result<std::filesystem::path, IoError> set_aside(const std::filesystem::path& path);

}  // namespace kestova::platform
