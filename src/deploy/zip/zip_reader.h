#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kestova {

enum class ZipErrorKind {
    NotAnArchive,       // the bytes are no readable single-disk zip archive
    NoSuchMember,       // index past the member count
    Encrypted,          // members are never opened with a password
    UnsupportedMethod,  // a compression method outside the supported ones
    BadMember,          // the member's local header or data lies outside the archive
    Damaged,            // the compressed stream cannot be decoded, or gives the wrong size
    CrcMismatch,        // the content's CRC-32 differs from the stored one
};

struct ZipError {
    ZipErrorKind kind = ZipErrorKind::NotAnArchive;
    std::string detail;  // short lower-case reason; may be empty

    std::string text() const;
};

// Method codes as the zip format numbers them.
enum class ZipMethod : std::uint16_t {
    Stored = 0,
    Deflate = 8,
    Deflate64 = 9,
    Bzip2 = 12,
    Lzma = 14,
    Zstd = 93,
    Xz = 95,
    Ppmd = 98,
};

// One member as the central directory records it.
struct ZipMember {
    // UTF-8: from a matching Unicode Path extra field, else as stored when flagged UTF-8 or when
    // valid UTF-8 beyond ASCII, else decoded from code page 437.
    std::string name;
    std::string_view raw_name;  // the name's bytes as stored, in the archive's buffer
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t mod_time = 0;
    std::uint16_t mod_date = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;  // declared size of the content
    std::uint64_t local_header_offset = 0;

    bool encrypted() const { return (flags & 1) != 0; }
    // A name ending with "/" or "\" is a folder entry.
    bool is_folder() const;
};

class MemberDecoder;

// The decompressed content of one member as a stream. A read fails on a damaged stream and,
// at the member's end, when the size or the CRC-32 differs from the stored values. Holds
// pointers into the archive's bytes, which must outlive it.
class ZipMemberReader {
public:
    ZipMemberReader(std::unique_ptr<MemberDecoder> decoder, std::uint64_t size,
                    std::uint32_t crc32);
    ~ZipMemberReader();
    ZipMemberReader(ZipMemberReader&&) noexcept;
    ZipMemberReader& operator=(ZipMemberReader&&) noexcept;

    // Up to `capacity` bytes of content; 0 once the whole content has been read and checked.
    Result<std::size_t, ZipError> read(void* buffer, std::size_t capacity);

private:
    std::unique_ptr<MemberDecoder> decoder_;
    std::uint64_t size_ = 0;
    std::uint32_t expected_crc_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool finished_ = false;
};

// A single-disk zip archive (ZIP64 included) read from a buffer in memory, with members in the
// central directory's order. Every entry is checked when the archive is opened, but only where
// each one begins is kept: a member is read from the directory again when asked for, so an
// archive of millions of members costs eight bytes a member.
class ZipArchive {
public:
    // `bytes` is not copied and must outlive the archive and every reader it opens.
    static Result<ZipArchive, ZipError> open(std::string_view bytes);

    // Folder entries included.
    std::uint64_t member_count() const { return entries_.size(); }
    // `index` must be below member_count().
    ZipMember member(std::uint64_t index) const;

    // Fails for an index out of range, an encrypted member, an unsupported method, a member
    // whose header or data lies outside the archive, and one whose declared size its data cannot
    // give.
    Result<ZipMemberReader, ZipError> open_member(std::uint64_t index) const;

private:
    struct CentralEntry {
        ZipMember member;  // name not yet decoded
        std::string_view extra;
        std::uint64_t next = 0;
    };
    // Null when the entry at `at` is sound, else what is wrong with it.
    const char* parse_entry(std::uint64_t at, CentralEntry& entry) const;

    std::string_view bytes_;
    std::uint64_t data_end_ = 0;  // members' data lies before the central directory
    std::uint64_t directory_end_ = 0;
    std::uint64_t shift_ = 0;
    std::vector<std::uint64_t> entries_;  // where each central directory entry begins
};

}  // namespace kestova
