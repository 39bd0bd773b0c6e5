#include "platform/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/discard.h"
#include "util/unique_fd.h"

namespace kestova::platform {

namespace {

// A rename that never replaces what is at `to`; where the file system cannot promise that, the
// name is looked at first.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return -1;
    if (::faccessat(AT_FDCWD, to.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

}  // namespace

Result<std::filesystem::path, IoError> set_aside(const std::filesystem::path& path) {
    for (int n = 0; n <= 10000; ++n) {
        std::filesystem::path aside = path;
        aside += n == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
        // An earlier set-aside of the same name is never replaced.
        if (rename_no_replace(path, aside) == 0) {
            UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder)
                discard(::fsync(folder.get()), "best effort");
            return aside;
        }
        if (errno != EEXIST)
            return fail(IoError::last(path.string()));
    }
    return fail(IoError::from_errno(EEXIST, path.string()));
}

}  // namespace kestova::platform
