#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/executable_file.h"
#include "util/unique_fd.h"

namespace kestova::platform {

namespace {

constexpr std::size_t kCopyBuffer = 1 << 16;

Status<IoError> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last("write"));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<std::filesystem::path, IoError> running_program_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(IoError::from_errno(error.value(), "readlink"));
    return path;
}

Status<IoError> copy_program_file(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return fail(IoError::last("open"));
    struct stat from {};
    struct stat to {};
    if (::fstat(in.get(), &from) != 0)
        return fail(IoError::last("fstat"));
    // Truncating the source itself would destroy it; a kernel that lets a running file be
    // opened for writing must not make that possible.
    if (::stat(target.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        return fail(IoError::from_errno(ETXTBSY, "open"));
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
    if (!out)
        return fail(IoError::last("open"));
    if (::fchmod(out.get(), 0700) != 0)
        return fail(IoError::last("fchmod"));
    char buffer[kCopyBuffer];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last("read"));
        }
        if (n == 0)
            break;
        auto written = write_all(out.get(), buffer, static_cast<std::size_t>(n));
        if (!written)
            return written;
    }
    if (::fsync(out.get()) != 0)
        return fail(IoError::last("fsync"));
    if (out.close() != 0)
        return fail(IoError::last("close"));
    return {};
}

}  // namespace kestova::platform
