#pragma once

#include <filesystem>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {
class Env;
}

// The launcher's own program file: where it runs from, and copying it into place.
namespace kestova::platform {

// The running program's file as the system reports it.
Result<std::filesystem::path, IoError> running_program_path();

// The path that starts the running program's file at this moment: its present name after it
// or a folder above it was renamed; when it was replaced (an update renames a new file over
// it), the file now at its place. ENOENT when neither exists.
Result<std::filesystem::path, IoError> running_program_now();

// Copies `source` over `target` through a hidden sibling that is flushed and renamed over it,
// so `target` is whole at every moment: the old program until the rename, the new one after.
// Copying a file onto itself is refused with ETXTBSY. The file ends with mode 0700.
Status<IoError> copy_program_file(Env& env, const std::filesystem::path& source,
                                  const std::filesystem::path& target);

// Whether `program` (a whole file's bytes) is a program this machine starts natively: an ELF
// 64-bit little-endian x86-64 executable, or a position-independent one that names its loader.
bool runs_on_this_machine(std::string_view program);

}  // namespace kestova::platform
