/*
 * Works out where the launcher keeps its data and restricts those places to their owner. The root
 * comes from the environment once and is then read back from Env, and both folder names hang off
 * it. Without a root, the folder functions answer nullopt and leave the decision to their callers.
 * A failed permission change is an error from harden_path but only a console message from
 * create_private_folder.
 */
#include "base/data_root.h"

#include <cstdio>
#include <cstdlib>

#include "platform/env.h"
#include "platform/owner_only.h"
#include "util/utf8.h"

namespace kestova {

namespace {

// An empty value counts as unset: Windows cannot hold an empty variable, and an empty root
// would put the data folder into the working folder.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> data_root_from_environment() {
    // LOCALAPPDATA wins when both are set. With only HOME=/home/u, the root is
    // /home/u/.local/share.
    if (auto local = environment("LOCALAPPDATA"))
        return std::filesystem::path(*local);
    if (auto home = environment("HOME"))
        return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> data_folder(const Env& env) {
    const auto& root = env.data_root();
    if (!root)
        return std::nullopt;
    return *root / "Kestova";
}

// A sibling of the data folder under the same root, so neither contains the other.
std::optional<std::filesystem::path> install_folder(const Env& env) {
    const auto& root = env.data_root();
    if (!root)
        return std::nullopt;
    return *root / "KestovaLauncher";
}

std::string AclError::text() const {
    switch (kind) {
        case Kind::UnsupportedPlatform:
            return "unsupported platform";
        case Kind::SystemCall:
            return "system call failed: " + api + " (code " + std::to_string(code) + ")";
        case Kind::InvalidPath:
            return "invalid path";
    }
    // Reached only when `kind` matches none of the cases above.
    return "invalid path";
}

Status<AclError> harden_path(const std::filesystem::path& path, bool is_folder) {
    // An empty path is refused before any system call, so its error carries no call name and code
    // 0.
    if (path.empty())
        return fail(AclError{AclError::Kind::InvalidPath, {}, 0});
    auto kind = is_folder ? platform::ObjectKind::Folder : platform::ObjectKind::File;
    if (auto result = platform::set_owner_only(path, kind); !result)
        return fail(
            AclError{AclError::Kind::SystemCall, result.error().context, result.error().code});
    return {};
}

void report_acl_failure(const std::filesystem::path& path, const AclError& error) {
    std::string line = "[acl] could not harden " + utf8_lossy(path.string()) + ": " + error.text() +
                       " \u2014 continuing with inherited permissions\n";
    std::fputs(line.c_str(), stderr);
}

Status<IoError> create_private_folder(Env& env, const std::filesystem::path& folder) {
    // Failing to create the folder ends the call, as nothing could be written there.
    if (auto made = platform::create_owner_only_folders(env, folder); !made)
        return made;
    // The folder exists by now, so a failed hardening is reported and the call still succeeds;
    // callers such as session_path cannot tell the difference.
    if (auto hardened = harden_path(folder, true); !hardened)
        report_acl_failure(folder, hardened.error());
    return {};
}

}  // namespace kestova
