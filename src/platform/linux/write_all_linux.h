#pragma once

#include <functional>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova::platform {

// Told each piece of the bytes as the kernel took it.
using WrittenPiece = std::function<void(std::string_view piece)>;

// Writes every byte to the open file `fd` at its offset, continuing partial writes and retrying
// interrupted ones.
Status<IoError> write_all(int fd, std::string_view bytes, const WrittenPiece& on_piece = {});

}  // namespace kestova::platform
