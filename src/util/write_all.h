#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace kestova {

// Told each piece of the bytes as the kernel took it.
using WrittenPiece = std::function<void(std::string_view piece)>;

// Writes every byte to the open file `fd` at its offset, continuing partial writes and retrying
// interrupted ones.
Status<IoError> write_all(int fd, std::string_view bytes, const WrittenPiece& on_piece = {});

// A file created, or emptied, for writing; `mode` (less the umask) when it is new.
Result<UniqueFd, IoError> create_for_writing(const std::filesystem::path& path, unsigned mode);

// Starts writing the file's changed pages to the device without waiting for them.
void start_writeback(int fd);

}  // namespace kestova
