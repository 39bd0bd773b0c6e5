/*
 * Reads a whole file into anonymous memory that LargeFile owns and unmaps. size_ counts the bytes
 * read and mapped_ the length asked of mmap; they differ if the file shrank meanwhile.
 */
#include "platform/large_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/discard.h"
#include "util/try.h"

namespace kestova {

LargeFile::~LargeFile() {
    release();
}

LargeFile::LargeFile(LargeFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeFile& LargeFile::operator=(LargeFile&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

// Unmaps by mapped_, not size_, since a short read leaves size_ smaller. Zeroing the fields makes
// a second call harmless.
void LargeFile::release() {
    if (mapped_ > 0)
        ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

Result<LargeFile, RegularFileError> read_large_file(const std::filesystem::path& path) {
    const RegularFile file = TRY(open_regular_file(path));
    LargeFile read;
    // mmap rejects a length of 0, so an empty file yields an object without a mapping.
    if (file.size == 0)
        return read;
    void* memory =
        ::mmap(nullptr, file.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return fail(RegularFileError{RegularFileError::Kind::Io, IoError::last(path.string())});
    discard(::madvise(memory, file.size, MADV_HUGEPAGE), "a hint");
    // Ownership passes to the result before reading starts, so an error return below unmaps the
    // memory.
    read.data_ = static_cast<char*>(memory);
    read.mapped_ = file.size;
    // Stops at the size seen on opening; bytes appended later are left out.
    while (read.size_ < file.size) {
        const ssize_t count =
            ::read(file.fd.get(), read.data_ + read.size_, file.size - read.size_);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(RegularFileError{RegularFileError::Kind::Io, IoError::last(path.string())});
        if (count == 0)
            break;  // cut short meanwhile: what is there
        read.size_ += static_cast<std::size_t>(count);
    }
    discard(::mprotect(read.data_, read.mapped_, PROT_READ), "a guard only");
    return read;
}

}  // namespace kestova
