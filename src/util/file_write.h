#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

namespace kestova {

enum class FileMode {
    OwnerOnly,  // 0600: files under the launcher's data folder
    Ordinary,   // 0666 less the process umask: game files
    Program,    // exactly 0700: the launcher's own program file
};

enum class SiblingSuffix {
    Tmp,        // "installed.dat" -> "installed.tmp"
    JsonTmp,    // "abc.json" -> "abc.json.tmp" (the response and state caches)
    HiddenTmp,  // "KestovaLauncher" -> ".KestovaLauncher.tmp" (never listed or started by name)
};

enum class OnFailure {
    RemoveSibling,
    KeepSibling,
};

enum class Durability {
    Flushed,    // on the device before the call returns
    Unflushed,  // left to a later flush; a power cut may leave the target empty or short
};

// The sibling that an atomic write goes through: the extension replaced by "tmp", or by
// "json.tmp", or the hidden ".{name}.tmp".
std::filesystem::path sibling_temp_path(const std::filesystem::path& target, SiblingSuffix suffix);

// Writes `bytes` to the sibling, flushes it to the device (unless Unflushed), then renames it over
// `target`. The whole blocks of a page-aligned buffer go to the device directly, past the page
// cache, where the file system allows it.
Status<IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  SiblingSuffix suffix, FileMode mode = FileMode::OwnerOnly,
                                  OnFailure on_failure = OnFailure::RemoveSibling,
                                  Durability durability = Durability::Flushed);

// Writes `bytes` in place (create or truncate), flushed.
Status<IoError> write_file_flushed(const std::filesystem::path& target, std::string_view bytes,
                                   FileMode mode = FileMode::OwnerOnly);

// Reads a whole file.
Result<std::string, IoError> read_file(const std::filesystem::path& path);

// Reads a file piece by piece, handing each piece to `consume`.
Status<IoError> read_file_chunks(const std::filesystem::path& path,
                                 const std::function<void(std::string_view)>& consume);

}  // namespace kestova
