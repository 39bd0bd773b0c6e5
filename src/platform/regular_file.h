#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/io_error.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace kestova {

// Why read_regular_file gave no content.
struct RegularFileError {
    enum class Kind {
        Io,          // could not be opened or read: `io` says why
        NotRegular,  // a FIFO, a device, a socket or a folder
        TooLarge,    // more bytes than the limit
    };
    Kind kind = Kind::Io;
    IoError io;

    bool missing() const { return kind == Kind::Io && io.code == ENOENT; }
    // The system's words for Io, like IoError::text().
    std::string text() const;
};

// The whole content of a regular file of at most `limit` bytes. The file is opened without
// blocking, so a FIFO or a device there answers NotRegular at once instead of waiting for a
// writer; a file that grows past the limit while it is read is TooLarge too.
Result<std::string, RegularFileError> read_regular_file(const std::filesystem::path& path,
                                                        std::uint64_t limit);

enum class LinkRule { Follow, Refuse };

struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;  // as it was when opened
};

// A regular file opened for one sequential read, without blocking (see read_regular_file); with
// LinkRule::Refuse a symbolic link there counts as not regular.
Result<RegularFile, RegularFileError> open_regular_file(const std::filesystem::path& path,
                                                        LinkRule links = LinkRule::Follow);

}  // namespace kestova
