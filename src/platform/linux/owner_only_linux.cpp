/*
 * Creates folders through the Env and restricts existing paths with chmod: 0700 for folders, which
 * need the execute bit to be entered, and 0600 for other kinds.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/owner_only.h"

namespace kestova::platform {

Status<IoError> create_owner_only_folders(Env& env, const std::filesystem::path& folder) {
    if (folder.empty())
        return fail(IoError::from_errno(ENOENT, "mkdir"));
    std::filesystem::path at = folder.lexically_normal();
    // A trailing slash leaves an empty last component: "/a/b/" becomes "/a/b", while "/" stays as
    // it is.
    if (!at.has_filename() && at.has_parent_path())
        at = at.parent_path();
    // Through the Env, so that the power-cut replay sees the data folder made.
    if (auto made = env.make_owner_only_folders(at); !made)
        return fail(IoError::from_errno(made.error().code, "mkdir"));
    return {};
}

Status<IoError> set_owner_only(const std::filesystem::path& path, ObjectKind kind) {
    if (::chmod(path.c_str(), kind == ObjectKind::Folder ? 0700 : 0600) != 0)
        return fail(IoError::last("chmod"));
    return {};
}

}  // namespace kestova::platform
