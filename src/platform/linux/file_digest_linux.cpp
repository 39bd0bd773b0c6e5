/*
 * Computes a file's SHA-256 in hex piece by piece, so the file need not fit in memory.
 */
#include "platform/file_digest.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/env.h"
#include "util/sha256.h"
#include "util/try.h"

namespace kestova {

Result<std::string, IoError> sha256_file_hex(const Env& env, const std::filesystem::path& path) {
    Sha256 hash;
    TRY(env.read_file_chunks(path, [&](std::string_view piece) { hash.update(piece); }));
    return hash.finish_hex();
}

Result<std::string, IoError> sha256_fd_hex(int fd) {
    constexpr std::size_t kBufferBytes = std::size_t{256} << 10;
    std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    return sha256_fd_hex(fd, buffer.get(), kBufferBytes);
}

// Hashes from the descriptor's current offset to the end and leaves the offset there. `size` must
// be above zero: a read of zero bytes returns 0, which would pass for the end of the file.
Result<std::string, IoError> sha256_fd_hex(int fd, char* buffer, std::size_t size) {
    Sha256 hash;
    for (;;) {
        ssize_t count = ::read(fd, buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(IoError::last());
        if (count == 0)
            return hash.finish_hex();
        hash.update(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace kestova
