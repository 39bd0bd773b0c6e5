#pragma once

#include <filesystem>

#include "util/io_error.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace kestova::platform {

// The file at `path` opened for locking: made owner-only when missing, never through a link.
Result<UniqueFd, IoError> open_lock_file(const std::filesystem::path& path);

enum class LockAttempt {
    Locked,         // this process holds the lock until the file is closed
    HeldElsewhere,  // another process holds it (or the try was interrupted): try again later
    Failed,
};
// One try at the exclusive lock on the open file, without waiting.
LockAttempt try_lock_exclusive(const UniqueFd& file);

// Opens the FIFO at `path` for reading, which blocks until a writer opens its other end.
void wait_for_fifo_writer(const std::filesystem::path& path);

}  // namespace kestova::platform
