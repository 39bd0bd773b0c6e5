#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {

class Env;

// LOCALAPPDATA when set, else $HOME/.local/share, else none: the root start-up builds the
// launcher's Env with.
std::optional<std::filesystem::path> data_root_from_environment();

// {data root}/Kestova and {data root}/KestovaLauncher of `env`; none without a data root. Create
// nothing.
std::optional<std::filesystem::path> data_folder(const Env& env);
std::optional<std::filesystem::path> install_folder(const Env& env);

// The owner-only rule's failure.
struct AclError {
    enum class Kind { UnsupportedPlatform, SystemCall, InvalidPath };
    Kind kind = Kind::InvalidPath;
    std::string api;           // SystemCall: the failing call, e.g. "chmod"
    int code = 0;              // SystemCall: errno
    std::string text() const;  // describe_acl_error
};

// Applies the owner-only rule to an existing object: 0700 for a folder, 0600 for a file.
Status<AclError> harden_path(const std::filesystem::path& path, bool is_folder);

// Prints "[acl] could not harden {path}: {error} — continuing with inherited permissions".
void report_acl_failure(const std::filesystem::path& path, const AclError& error);

// Creates `folder` and its missing parents, each new folder 0700 at creation (the umask is
// not changed), then applies the owner-only rule to `folder` itself, printing the "[acl]" line
// on failure and going on. Fails only when the folder cannot be made.
Status<IoError> create_private_folder(Env& env, const std::filesystem::path& folder);

}  // namespace kestova
