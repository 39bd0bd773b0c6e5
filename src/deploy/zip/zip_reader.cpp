/*
 * Reads a zip archive held in memory, starting from its end. ZipArchive::open locates the central
 * directory with find_directory, parses each entry once to prove it well formed, and keeps just
 * the entries' positions. member and open_member parse an entry again from its position when
 * asked. open_member also checks the local header and data range, then wraps a decoder in a
 * ZipMemberReader, which checks length and CRC-32 while the caller reads. Field access goes
 * through Cursor, whose reads are unchecked, so a range check has to come before them.
 */
#include "deploy/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "deploy/zip/member_decoder.h"
#include "util/discard.h"
#include "util/try.h"
#include "util/utf8.h"

namespace kestova {

namespace {

// Signatures as numbers read little-endian: 0x04034b50 is stored as the bytes 50 4b 03 04, which
// begin with "PK".
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
// Sizes of the fixed parts alone; names, extra fields and comments follow them.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kUtf8Flag = 1u << 11;
// Traditional encryption, and strong encryption.
constexpr std::uint16_t kEncryptedFlags = 1u | (1u << 6);

// Little-endian fields of a byte range; callers check has() before reading.
class Cursor {
public:
    Cursor(std::string_view bytes, std::uint64_t begin, std::uint64_t end)
        : bytes_(bytes), pos_(begin), end_(end) {}

    // Comparing against the remaining length, after testing pos_ <= end_, keeps a huge count or
    // position from the file from wrapping around. Adding pos_ + count could wrap.
    bool has(std::uint64_t count) const { return pos_ <= end_ && end_ - pos_ >= count; }
    std::uint64_t pos() const { return pos_; }
    void skip(std::uint64_t count) { pos_ += count; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    std::string_view text(std::size_t count) {
        std::string_view result = bytes_.substr(pos_, count);
        pos_ += count;
        return result;
    }

private:
    std::uint64_t take(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            // The cast to unsigned char stops bytes above 0x7f from being sign-extended over the
            // higher ones. The bytes 50 4b give 0x50 | 0x4b << 8 = 0x4b50.
            value |= std::uint64_t{static_cast<unsigned char>(bytes_[pos_ + i])} << (8 * i);
        }
        pos_ += count;
        return value;
    }

    std::string_view bytes_;
    std::uint64_t pos_;
    std::uint64_t end_;
};

Failure<ZipError> not_an_archive(std::string detail) {
    return fail(ZipError{ZipErrorKind::NotAnArchive, std::move(detail)});
}

// A 32-bit field at `pos`, or 0 when it would run past the end.
std::uint32_t read32(std::string_view bytes, std::uint64_t pos) {
    Cursor cursor(bytes, pos, bytes.size());
    return cursor.has(4) ? cursor.u32() : 0;
}

// Values as the end record states them, so offset does not yet allow for data put in front of the
// archive.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // where the directory ends in the buffer
};

Result<Directory, ZipError> find_directory(std::string_view bytes) {
    if (bytes.size() < kEndRecordSize) {
        return not_an_archive("no end of central directory record");
    }
    // The end record sits before a comment of up to 65535 bytes.
    std::uint64_t record = bytes.size() - kEndRecordSize;
    // The lowest position a maximal comment allows, held at 0 for small files so that the
    // subtraction does not wrap.
    const std::uint64_t lowest = record > 0xffff ? record - 0xffff : 0;
    for (;; --record) {
        if (read32(bytes, record) == kEndRecord) {
            Cursor c(bytes, record + 20, bytes.size());
            // The signature may also turn up inside the comment, so a candidate counts only if its
            // own comment fits in the buffer. In 122 bytes a record at 100 fits with comment
            // length 0, since 100 + 22 + 0 = 122, but not with length 1.
            if (record + kEndRecordSize + c.u16() <= bytes.size()) {
                break;
            }
        }
        // Tested after the candidate, so the lowest position is examined too and record is not
        // decremented below 0.
        if (record == lowest) {
            return not_an_archive("no end of central directory record");
        }
    }
    // No has() is needed: record is at most size - 22, so the whole fixed part is in the buffer.
    Cursor end(bytes, record + 4, bytes.size());
    const std::uint16_t disk = end.u16();
    const std::uint16_t directory_disk = end.u16();
    const std::uint16_t disk_entries = end.u16();
    Directory directory;
    directory.entries = end.u16();
    directory.size = end.u32();
    directory.offset = end.u32();
    directory.end = record;

    constexpr std::uint64_t kLocatorSize = 20;
    constexpr std::uint64_t kZip64RecordSize = 56;
    // A ZIP64 locator stands directly before the end record. When it is there, the 64-bit values
    // replace the narrow ones, and the narrow disk fields, which may be saturated, are not tested.
    if (record >= kLocatorSize && read32(bytes, record - kLocatorSize) == kZip64Locator) {
        const std::uint64_t locator_at = record - kLocatorSize;
        Cursor locator(bytes, locator_at + 4, record);
        const std::uint32_t record_disk = locator.u32();
        const std::uint64_t record_offset = locator.u64();
        const std::uint32_t disks = locator.u32();
        if (record_disk != 0 || disks > 1) {
            return not_an_archive("multi-disk archive");
        }
        // The record is where the locator says, or right before the locator when data was put
        // in front of the archive.
        std::uint64_t at = record_offset;
        // The order matters: at <= locator_at has to hold before the subtraction, which would
        // otherwise wrap. The 56 bytes then have to fit in front of the locator.
        if (!(at <= locator_at && locator_at - at >= kZip64RecordSize &&
              read32(bytes, at) == kZip64EndRecord)) {
            if (locator_at < kZip64RecordSize ||
                read32(bytes, locator_at - kZip64RecordSize) != kZip64EndRecord) {
                return not_an_archive("invalid zip64 end of central directory record");
            }
            at = locator_at - kZip64RecordSize;
        }
        // Skips the signature (4), the record's size (8) and two version fields (2 + 2). The six
        // fields read next take the remaining 40 of the 56 bytes.
        Cursor big(bytes, at + 16, locator_at);
        const std::uint32_t big_disk = big.u32();
        const std::uint32_t big_directory_disk = big.u32();
        const std::uint64_t big_disk_entries = big.u64();
        directory.entries = big.u64();
        directory.size = big.u64();
        directory.offset = big.u64();
        // The directory now ends at the ZIP64 record, which lies between it and the end record.
        directory.end = at;
        if (big_disk != 0 || big_directory_disk != 0 || big_disk_entries != directory.entries) {
            return not_an_archive("multi-disk archive");
        }
    } else if (disk != 0 || directory_disk != 0 || disk_entries != directory.entries) {
        return not_an_archive("multi-disk archive");
    }
    // open subtracts size from end and relies on this to stay at or above 0.
    if (directory.size > directory.end) {
        return not_an_archive("truncated central directory");
    }
    return directory;
}

// Fills the fields that the header saturated from the ZIP64 extra field.
bool read_zip64_extra(std::string_view extra, ZipMember& member, std::uint16_t disk) {
    // A field with all bits set says that its real value is in the extra field. Each flag is taken
    // before the member is changed below.
    const bool need_size = member.size == 0xffffffffu;
    const bool need_compressed = member.compressed_size == 0xffffffffu;
    const bool need_offset = member.local_header_offset == 0xffffffffu;
    const bool need_disk = disk == 0xffff;
    if (!need_size && !need_compressed && !need_offset && !need_disk) {
        return true;
    }
    Cursor c(extra, 0, extra.size());
    while (c.has(4)) {
        const std::uint16_t id = c.u16();
        const std::uint16_t length = c.u16();
        if (!c.has(length)) {
            return false;
        }
        if (id != 0x0001) {
            c.skip(length);
            continue;
        }
        Cursor field(extra, c.pos(), c.pos() + length);
        // The extra field holds just the saturated values, in the fixed order size, compressed
        // size, offset, disk. With size and offset saturated, 8 * 2 = 16 bytes are needed and the
        // offset is the second value.
        const int needed = 8 * (need_size + need_compressed + need_offset) + 4 * need_disk;
        if (!field.has(needed)) {
            return false;
        }
        if (need_size) {
            member.size = field.u64();
        }
        if (need_compressed) {
            member.compressed_size = field.u64();
        }
        if (need_offset) {
            member.local_header_offset = field.u64();
        }
        // Only disk 0 is accepted, as archives split over several disks are refused.
        return !need_disk || field.u32() == 0;
    }
    // A value was saturated, but no ZIP64 field supplies it, so the entry cannot be used.
    return false;
}

// The name an Info-ZIP Unicode Path extra field gives, when it was written for exactly these
// header bytes (its CRC-32 is that of the header's name) and is itself valid UTF-8.
std::optional<std::string> unicode_path_name(std::string_view extra, std::string_view raw_name) {
    constexpr std::uint16_t kUnicodePath = 0x7075;
    Cursor c(extra, 0, extra.size());
    while (c.has(4)) {
        const std::uint16_t id = c.u16();
        const std::uint16_t length = c.u16();
        if (!c.has(length)) {
            return std::nullopt;
        }
        // Five bytes are the version (1) and the CRC (4); the rest is the name, so a length of 12
        // leaves 7 bytes for it.
        if (id != kUnicodePath || length < 5) {
            c.skip(length);
            continue;
        }
        Cursor field(extra, c.pos(), c.pos() + length);
        const std::uint8_t version = static_cast<std::uint8_t>(field.text(1)[0]);
        const std::uint32_t name_crc = field.u32();
        const std::string_view name = field.text(length - 5);
        const auto* bytes = reinterpret_cast<const Bytef*>(raw_name.data());
        // A different CRC means that the header's name is not the one this field was written for.
        // The caller then falls back to the header's own bytes.
        if (version != 1 || name_crc != crc32_z(0, bytes, raw_name.size()) ||
            !is_valid_utf8(name)) {
            return std::nullopt;
        }
        return std::string(name);
    }
    return std::nullopt;
}

// Without the UTF-8 flag the bytes are UTF-8 when they read as UTF-8 beyond ASCII (what
// Info-ZIP writes on Unix), and code page 437 otherwise.
std::string decode_member_name(std::string_view raw_name, std::uint16_t flags,
                               std::string_view extra) {
    // Takes precedence even over the UTF-8 flag, because its CRC ties it to this very name.
    if (auto unicode = unicode_path_name(extra, raw_name)) {
        return *unicode;
    }
    if ((flags & kUtf8Flag) != 0) {
        return std::string(raw_name);
    }
    const bool beyond_ascii = std::any_of(raw_name.begin(), raw_name.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x7F;
    });
    // The bytes c3 a9 form a valid UTF-8 sequence and are kept, whereas a lone 82 does not and is
    // converted from code page 437.
    if (beyond_ascii && is_valid_utf8(raw_name)) {
        return std::string(raw_name);
    }
    return cp437_to_utf8(raw_name);
}

// False when the member's data cannot decode to its declared size: stored data is the content
// itself, and deflate gives at most 258 bytes for two bits (deflate64: 65,538 for 18 bits).
// The other methods have no such ceiling.
bool size_is_possible(const ZipMember& member) {
    // Compares the declared size with compressed_size * per_byte + slack. If that sum would not
    // fit in 64 bits, no 64-bit size can exceed it, so the answer is true; the division tests this
    // without overflowing.
    auto at_most = [&](std::uint64_t per_byte, std::uint64_t slack) {
        if (member.compressed_size > (std::numeric_limits<std::uint64_t>::max() - slack) / per_byte)
            return true;
        return member.size <= member.compressed_size * per_byte + slack;
    };
    switch (static_cast<ZipMethod>(member.method)) {
        case ZipMethod::Stored:
            return member.size == member.compressed_size;
        case ZipMethod::Deflate:
            // 258 bytes for two bits is 258 * 4 = 1032 per input byte, so 10 compressed bytes may
            // declare up to 10 * 1032 + 1032 = 11352.
            return at_most(1032, 1032);
        case ZipMethod::Deflate64:
            // 65538 * 8 / 18 = 29128 bytes per input byte, with one longest match as slack.
            return at_most(29128, 65538);
        default:
            return true;
    }
}

}  // namespace

std::string ZipError::text() const {
    std::string base;
    switch (kind) {
        case ZipErrorKind::NotAnArchive:
            base = "not a zip archive";
            break;
        case ZipErrorKind::NoSuchMember:
            base = "no such member";
            break;
        case ZipErrorKind::Encrypted:
            base = "member is encrypted";
            break;
        case ZipErrorKind::UnsupportedMethod:
            base = "unsupported compression method";
            break;
        case ZipErrorKind::BadMember:
            base = "invalid member header";
            break;
        case ZipErrorKind::Damaged:
            base = "damaged member data";
            break;
        case ZipErrorKind::CrcMismatch:
            base = "crc-32 mismatch";
            break;
    }
    return detail.empty() ? base : base + ": " + detail;
}

bool ZipMember::is_folder() const {
    // The test for an empty name comes first because back() must not be called on an empty string.
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

Result<ZipArchive, ZipError> ZipArchive::open(std::string_view bytes) {
    const Directory directory = TRY(find_directory(bytes));
    // Data put in front of the archive shifts every offset by the same amount.
    const std::uint64_t start = directory.end - directory.size;
    // With the directory ending at 1500, a size of 300 and a stated offset of 1000, it starts at
    // 1200 and the shift is 200. A start below the stated offset would make the shift wrap.
    if (start < directory.offset) {
        return not_an_archive("truncated central directory");
    }
    // An entry takes at least 46 bytes, so a directory of 460 bytes holds at most 10. This also
    // bounds the reserve below, whose count comes from the file.
    if (directory.entries > directory.size / kCentralHeaderSize) {
        return not_an_archive("truncated central directory");
    }

    ZipArchive archive;
    // parse_entry reads bytes_, directory_end_ and shift_, so they have to be set before the loop.
    archive.bytes_ = bytes;
    archive.data_end_ = start;
    archive.directory_end_ = directory.end;
    archive.shift_ = start - directory.offset;
    archive.entries_.reserve(directory.entries);
    std::uint64_t at = start;
    for (std::uint64_t i = 0; i < directory.entries; ++i) {
        archive.entries_.push_back(at);
        CentralEntry entry;
        // Parsing all entries here is what lets member and open_member discard the result later:
        // the same position gives the same outcome.
        if (const char* problem = archive.parse_entry(at, entry)) {
            return not_an_archive(problem);
        }
        at = entry.next;
    }
    return archive;
}

// Fills entry from the header at `at` and returns nullptr, or returns a fixed message if the entry
// is unusable. entry.next is where the following header should start.
const char* ZipArchive::parse_entry(std::uint64_t at, CentralEntry& entry) const {
    constexpr const char* kTruncated = "truncated central directory";
    constexpr const char* kInvalid = "invalid central directory entry";
    Cursor c(bytes_, at, directory_end_);
    if (!c.has(kCentralHeaderSize) || c.u32() != kCentralHeader) {
        return kTruncated;
    }
    ZipMember& member = entry.member;
    c.skip(2);  // version made by
    member.version_needed = c.u16();
    member.flags = c.u16();
    member.method = c.u16();
    member.mod_time = c.u16();
    member.mod_date = c.u16();
    member.crc32 = c.u32();
    member.compressed_size = c.u32();
    member.size = c.u32();
    const std::uint16_t name_length = c.u16();
    const std::uint16_t extra_length = c.u16();
    const std::uint16_t comment_length = c.u16();
    const std::uint16_t disk = c.u16();
    c.skip(6);  // internal and external attributes
    member.local_header_offset = c.u32();
    if (!c.has(std::uint64_t{name_length} + extra_length + comment_length)) {
        return kTruncated;
    }
    member.raw_name = c.text(name_length);
    entry.extra = c.text(extra_length);
    c.skip(comment_length);
    entry.next = c.pos();
    // A disk of 0xffff passes because read_zip64_extra has by then required the real number to be
    // 0.
    if (!read_zip64_extra(entry.extra, member, disk) || (disk != 0 && disk != 0xffff)) {
        return kInvalid;
    }
    // A ZIP64 offset can be any 64-bit value, so the sum is tested for overflow before the shift
    // is added.
    if (member.local_header_offset > std::numeric_limits<std::uint64_t>::max() - shift_) {
        return kInvalid;
    }
    member.local_header_offset += shift_;
    return nullptr;
}

// The index has to be below the number of entries; unlike open_member, this does not test it. The
// name is decoded here and not at open, so opening an archive does no name conversion.
ZipMember ZipArchive::member(std::uint64_t index) const {
    CentralEntry entry;
    discard(parse_entry(entries_[index], entry), "checked at open");
    entry.member.name = decode_member_name(entry.member.raw_name, entry.member.flags, entry.extra);
    // A member of a local object is not moved implicitly on return, so without std::move it would
    // be copied.
    return std::move(entry.member);
}

Result<ZipMemberReader, ZipError> ZipArchive::open_member(std::uint64_t index) const {
    if (index >= entries_.size()) {
        return fail(ZipError{ZipErrorKind::NoSuchMember, {}});
    }
    CentralEntry entry;
    discard(parse_entry(entries_[index], entry), "checked at open");
    const ZipMember& member = entry.member;
    if ((member.flags & kEncryptedFlags) != 0) {
        return fail(ZipError{ZipErrorKind::Encrypted, {}});
    }
    // Ends at the start of the central directory, so neither a local header nor its data can reach
    // into it.
    Cursor local(bytes_, member.local_header_offset, data_end_);
    if (!local.has(kLocalHeaderSize) || local.u32() != kLocalHeader) {
        return fail(ZipError{ZipErrorKind::BadMember, "no local header"});
    }
    local.skip(2);
    const std::uint16_t local_flags = local.u16();
    // Passes over the local method, time, date, CRC and sizes. The central directory's values are
    // used instead, as the local CRC and sizes may be zero when a data descriptor follows the
    // data.
    local.skip(18);
    const std::uint64_t name_length = local.u16();
    const std::uint64_t extra_length = local.u16();
    if ((local_flags & kEncryptedFlags) != 0) {
        return fail(ZipError{ZipErrorKind::Encrypted, {}});
    }
    // The local lengths decide where the data starts, because the local extra field may differ in
    // length from the central one.
    if (!local.has(name_length + extra_length)) {
        return fail(ZipError{ZipErrorKind::BadMember, "truncated local header"});
    }
    local.skip(name_length + extra_length);
    if (!local.has(member.compressed_size)) {
        return fail(ZipError{ZipErrorKind::BadMember, "data past the archive's end"});
    }
    // Comes before a decoder is made, so an impossible size is refused without decoding anything.
    if (!size_is_possible(member)) {
        return fail(ZipError{ZipErrorKind::BadMember, "declared size beyond what its data gives"});
    }
    const auto* base = reinterpret_cast<const std::uint8_t*>(bytes_.data());
    MemberData data;
    // Points into the local entry, so it is valid only until this function returns; a decoder must
    // not keep it.
    data.member = &member;
    data.compressed = std::span(base + local.pos(), member.compressed_size);
    // For a header at 100 with a 5-byte name, no extra field and 20 bytes of data, the data starts
    // at 135 and the length is 135 + 20 - 100 = 55.
    data.local_entry = std::span(base + member.local_header_offset,
                                 local.pos() + member.compressed_size - member.local_header_offset);
    return ZipMemberReader(TRY(make_member_decoder(data)), member.size, member.crc32);
}

ZipMemberReader::ZipMemberReader(std::unique_ptr<MemberDecoder> decoder, std::uint64_t size,
                                 std::uint32_t crc32)
    : decoder_(std::move(decoder)), size_(size), expected_crc_(crc32) {}
// Defaulted here, where MemberDecoder is a complete type, which deleting it through the unique_ptr
// requires.
ZipMemberReader::~ZipMemberReader() = default;
ZipMemberReader::ZipMemberReader(ZipMemberReader&&) noexcept = default;
ZipMemberReader& ZipMemberReader::operator=(ZipMemberReader&&) noexcept = default;

Result<std::size_t, ZipError> ZipMemberReader::read(void* buffer, std::size_t capacity) {
    // A capacity of 0 also yields 0, but without ending the content or checking it.
    if (finished_ || capacity == 0) {
        return std::size_t{0};
    }
    // Ask for at most one byte more than declared, so an overlong stream is caught without
    // decoding all of it.
    const std::uint64_t left = size_ - produced_;
    // With 10 bytes left and room for 64 it asks for 11, and an 11th byte proves the stream too
    // long. The + 1 cannot exceed capacity, since left is smaller. When left equals capacity, the
    // next call asks for the extra byte.
    const std::size_t want = left < capacity ? static_cast<std::size_t>(left) + 1 : capacity;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t count = TRY(decoder_->read(out, want));
    // Returning before produced_ is raised keeps it at or below size_, which the subtraction above
    // depends on.
    if (count > left) {
        return fail(ZipError{ZipErrorKind::Damaged, "content longer than declared"});
    }
    produced_ += count;
    for (std::size_t done = 0; done < count;) {
        const std::size_t step = std::min<std::size_t>(count - done, 1u << 30);
        // crc_ carries over from step to step and from call to call, so the result does not depend
        // on how the reads are divided.
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out + done, step));
        done += step;
    }
    // The length and CRC are judged only once the decoder reports its end, so a caller has to read
    // on until 0 comes back before relying on the content.
    if (count == 0) {
        finished_ = true;
        if (produced_ != size_) {
            return fail(ZipError{ZipErrorKind::Damaged, "content shorter than declared"});
        }
        if (crc_ != expected_crc_) {
            return fail(ZipError{ZipErrorKind::CrcMismatch, {}});
        }
    }
    return count;
}

}  // namespace kestova
