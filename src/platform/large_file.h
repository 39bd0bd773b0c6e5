#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/regular_file.h"
#include "util/result.h"

namespace kestova {

// The whole content of a large regular file in memory of its own: mapped apart from the heap, on
// huge pages where the system offers them (a large buffer then costs a few hundred page faults,
// not tens of thousands), and given back whole when it goes. Read-only once read.
class LargeFile {
public:
    LargeFile() = default;
    ~LargeFile();
    LargeFile(LargeFile&& other) noexcept;
    LargeFile& operator=(LargeFile&& other) noexcept;
    LargeFile(const LargeFile&) = delete;
    LargeFile& operator=(const LargeFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }

private:
    friend Result<LargeFile, RegularFileError> read_large_file(const std::filesystem::path& path);
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;    // what was read
    std::size_t mapped_ = 0;  // what is mapped
};

// The file as it was when opened: bytes it gains meanwhile are not read.
Result<LargeFile, RegularFileError> read_large_file(const std::filesystem::path& path);

}  // namespace kestova
