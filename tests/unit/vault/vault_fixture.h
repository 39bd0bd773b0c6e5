#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"
#include "util/sha256.h"

namespace kestova::testing {

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A blob file under its own digest in vault/pkg-{id}; answers its name.
inline std::string put_blob(const TempDataRoot& home, const std::string& folder,
                            const std::string& content) {
    std::string name = sha256_hex(content);
    write_bytes((home.path() / "Kestova") / "vault" / folder / name, content);
    return name;
}

}  // namespace kestova::testing
