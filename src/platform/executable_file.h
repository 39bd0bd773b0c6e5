#pragma once

#include <filesystem>

#include "util/io_error.h"
#include "util/result.h"

// The launcher's own program file: where it runs from, and copying it into place.
namespace kestova::platform {

// The running program's file as the system reports it.
Result<std::filesystem::path, IoError> running_program_path();

// Copies `source` over `target` in place: `target` is opened for writing (created, or truncated
// when it exists; never a rename over it), so a copy that runs from `target` refuses it with
// ETXTBSY and stays whole. The file ends with mode 0700, flushed to the device.
Status<IoError> copy_program_file(const std::filesystem::path& source,
                                  const std::filesystem::path& target);

}  // namespace kestova::platform
