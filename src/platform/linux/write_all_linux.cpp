/*
 * Hands the buffer to write() until the kernel has taken all of it; when an error stops it, the
 * earlier pieces are already written and have been reported to `on_piece`.
 */
#include "platform/linux/write_all_linux.h"

#include <unistd.h>

#include <cerrno>

namespace kestova::platform {

Status<IoError> write_all(int fd, std::string_view bytes, const WrittenPiece& on_piece) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(IoError::last());
        }
        auto piece = bytes.substr(0, static_cast<std::size_t>(written));
        if (on_piece)
            on_piece(piece);
        bytes.remove_prefix(piece.size());
    }
    return {};
}

}  // namespace kestova::platform
