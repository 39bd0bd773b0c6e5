#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/owner_only.h"

namespace kestova::platform {

namespace {

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Status<IoError> create_owner_only_folders(const std::filesystem::path& folder) {
    if (folder.empty())
        return fail(IoError::from_errno(ENOENT, "mkdir"));
    // Collect the missing folders from the deepest up, then make them top down.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path at = folder.lexically_normal();
    if (!at.has_filename() && at.has_parent_path())
        at = at.parent_path();
    for (; !at.empty(); at = at.parent_path()) {
        if (path_exists(at))
            break;  // a file in the way fails the mkdir below it
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0)
            continue;
        int code = errno;
        if (code == EEXIST && is_folder(*it))
            continue;  // made by someone else meanwhile
        return fail(IoError::from_errno(code, "mkdir"));
    }
    return {};
}

Status<IoError> set_owner_only(const std::filesystem::path& path, ObjectKind kind) {
    if (::chmod(path.c_str(), kind == ObjectKind::Folder ? 0700 : 0600) != 0)
        return fail(IoError::last("chmod"));
    return {};
}

}  // namespace kestova::platform
