#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kestova {
class Env;
}

namespace kestova::platform {

struct SecretFileError {
    // NotRegular: a FIFO, a socket, a device or a folder at the path, never opened for reading.
    enum class Kind { Missing, Unreadable, Malformed, CreateFailed, NotRegular };
    Kind kind = Kind::Missing;
    int code = 0;  // errno for Unreadable and CreateFailed
    std::string text() const;
};

// Reads a secret of exactly `size` bytes from a regular file (opened without blocking). A file
// that is shorter is waited for briefly, since its creator may still be writing it.
Result<std::string, SecretFileError> read_secret_file(const std::filesystem::path& path,
                                                      std::size_t size);

// Reads the secret at `path`, or, when there is no file, stores `fresh` there with an exclusive
// create (mode 0600), so that processes starting together all end with the first one's secret.
// A file that exists is never replaced, even when it cannot be read or has the wrong size.
Result<std::string, SecretFileError> read_or_create_secret_file(Env& env,
                                                                const std::filesystem::path& path,
                                                                std::string_view fresh);

}  // namespace kestova::platform
