#pragma once

#include <filesystem>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {
class Env;
}

namespace kestova::platform {

enum class ObjectKind { Folder, File };

// Creates `folder` and every missing parent, each with mode 0700 given at creation; the process
// umask is left alone. An existing folder is not an error.
Status<IoError> create_owner_only_folders(Env& env, const std::filesystem::path& folder);

// Gives an existing object owner-only permissions: 0700 for a folder, 0600 for a file. The
// error's context names the failing call ("chmod").
Status<IoError> set_owner_only(const std::filesystem::path& path, ObjectKind kind);

}  // namespace kestova::platform
