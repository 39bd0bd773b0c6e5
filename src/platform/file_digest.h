#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {

class Env;

// SHA-256 of a file's content, 64 lower-case hexadecimal digits.
Result<std::string, IoError> sha256_file_hex(const Env& env, const std::filesystem::path& path);
// Of an open file, read from its current offset to its end.
Result<std::string, IoError> sha256_fd_hex(int fd);
// The same through the caller's buffer, for a worker that hashes many files.
Result<std::string, IoError> sha256_fd_hex(int fd, char* buffer, std::size_t size);

}  // namespace kestova
