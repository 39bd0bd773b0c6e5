/*
 * Opens a path for reading only when it leads to a regular file, and reads such a file whole under
 * a size limit. The type is checked on the open descriptor, so the check and the later reads
 * concern the same file even when the path is replaced in between. Callers can tell a system error
 * from a wrong file type and from content over the limit.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/discard.h"
#include "util/try.h"

namespace kestova {

namespace {

Failure<RegularFileError> failed(RegularFileError::Kind kind) {
    return fail(RegularFileError{kind, {}});
}

Failure<RegularFileError> io_failed(const std::filesystem::path& path) {
    return fail(RegularFileError{RegularFileError::Kind::Io, IoError::last(path.string())});
}

}  // namespace

std::string RegularFileError::text() const {
    switch (kind) {
        case Kind::Io:
            return io.text();
        case Kind::NotRegular:
            return "not a regular file";
        case Kind::TooLarge:
            return "file too large";
    }
    return {};
}

Result<RegularFile, RegularFileError> open_regular_file(const std::filesystem::path& path,
                                                        LinkRule links) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, before the type check
    // can refuse it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    // With this flag a symbolic link as the last part of the path gives ELOOP. When links are
    // followed, the same code means too many links and stays an I/O error.
    if (links == LinkRule::Refuse)
        flags |= O_NOFOLLOW;
    UniqueFd file(::open(path.c_str(), flags));
    if (!file) {
        // A socket, or a device without its driver, cannot be opened at all.
        if ((errno == ELOOP && links == LinkRule::Refuse) || errno == ENXIO)
            return failed(RegularFileError::Kind::NotRegular);
        return io_failed(path);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return io_failed(path);
    if (!S_ISREG(st.st_mode))
        return failed(RegularFileError::Kind::NotRegular);
    discard(::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL), "a hint");
    return RegularFile{std::move(file), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string, RegularFileError> read_regular_file(const std::filesystem::path& path,
                                                        std::uint64_t limit) {
    const RegularFile file = TRY(open_regular_file(path));
    if (file.size > limit)
        return failed(RegularFileError::Kind::TooLarge);
    std::string content;
    // The size only saves regrowth here; the loop ends when read gives 0, not when this many bytes
    // have come.
    content.reserve(static_cast<std::size_t>(file.size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(file.fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return io_failed(path);
        if (count == 0)
            return content;
        // The file may have grown since it was opened, so the earlier size check is not enough.
        // With a limit of 10 and 8 bytes held, a chunk of 2 is accepted and one of 3 is refused.
        if (content.size() + static_cast<std::uint64_t>(count) > limit)
            return failed(RegularFileError::Kind::TooLarge);
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace kestova
