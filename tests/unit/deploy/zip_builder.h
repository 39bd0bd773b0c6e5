/*
 * Builds zip archives byte by byte in a string, using zlib for the CRC-32 alone, so that names and
 * declared sizes can be chosen freely. stored_zip writes local headers and data in entry order
 * while it gathers the matching directory in a second string, then appends that directory and the
 * end records. The put functions write little-endian integers, and the order of their calls is the
 * layout of the file.
 */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestova::testing {

inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipBzip2 = 12;

struct ZipEntrySpec {
    // The defaults let {"a.txt", "a"} stand for a stored member that declares its true size.
    ZipEntrySpec(std::string name_, std::string content_,
                 std::optional<std::uint64_t> declared_size_ = std::nullopt,
                 std::uint16_t method_ = kZipStored)
        : name(std::move(name_)),
          content(std::move(content_)),
          declared_size(declared_size_),
          method(method_) {}

    std::string name;
    std::string content;  // the member's data as stored; its CRC-32 is taken of these bytes
    std::optional<std::uint64_t> declared_size;  // a size in the headers other than the content's
    // This is a label for the headers: the content is copied unchanged, so for a method other than
    // stored it must already be in that method's form.
    std::uint16_t method;
};

// The low byte goes first, so 0x0403 becomes 03 04; bits above the sixteenth are dropped.
inline void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
inline void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
inline void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// A zip archive of members with exactly these names, which no ordinary tool writes (roots, drive
// prefixes, ".."); a ZIP64 size field for a declared size past 32 bits, ZIP64 end records past
// 65,534 members.
inline std::string stored_zip(const std::vector<ZipEntrySpec>& entries) {
    std::string out;
    std::string central;
    for (const auto& entry : entries) {
        const auto crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                    static_cast<uInt>(entry.content.size())));
        const std::uint64_t size = entry.declared_size.value_or(entry.content.size());
        // 0xffffffff itself counts as wide, because in a 32-bit size field that value means that
        // the real size is in the ZIP64 extra field.
        const bool wide = size >= 0xffffffffu;
        std::string extra;
        if (wide) {
            // Field id 1, then 16 bytes of payload: the declared size first and the stored size
            // second.
            put16(extra, 1);
            put16(extra, 16);
            put64(extra, size);
            put64(extra, entry.content.size());
        }
        // Taken before the header is written, because the directory entry must point at the
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        for (std::uint32_t v : {wide ? 45u : 20u, 0u, std::uint32_t{entry.method}, 0u, 0x21u})
            put16(out, v);
        put32(out, crc);
        // The compressed size stays true even when the declared size is not, so the data can still
        // be walked.
        put32(out, wide ? 0xffffffffu : static_cast<std::uint32_t>(entry.content.size()));
        put32(out, wide ? 0xffffffffu : static_cast<std::uint32_t>(size));
        put16(out, entry.name.size());
        put16(out, extra.size());
        out += entry.name + extra + entry.content;

        put32(central, 0x02014b50);
        for (std::uint32_t v :
             {0x031eu, wide ? 45u : 20u, 0u, std::uint32_t{entry.method}, 0u, 0x21u})
            put16(central, v);
        put32(central, crc);
        put32(central, wide ? 0xffffffffu : static_cast<std::uint32_t>(entry.content.size()));
        put32(central, wide ? 0xffffffffu : static_cast<std::uint32_t>(size));
        put16(central, entry.name.size());
        put16(central, extra.size());
        for (int i = 0; i < 3; ++i)
            put16(central, 0);
        // The upper half holds the Unix mode of a regular file, 0644.
        put32(central, 0100644u << 16);
        put32(central, offset);
        central += entry.name + extra;
    }
    const std::uint64_t directory_offset = out.size();
    out += central;
    const std::uint64_t count = entries.size();
    // A count of 65,535 already needs the ZIP64 records, since 0xffff in the plain record is the
    // mark that sends a reader to them.
    if (count >= 0xffff) {
        const std::uint64_t record = out.size();
        put32(out, 0x06064b50);
        // The number of bytes in this record after this field: 2 + 2 + 4 + 4 and four times 8.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, central.size());
        put64(out, directory_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put32(out, 0);
    const std::uint32_t shown = count >= 0xffff ? 0xffff : static_cast<std::uint32_t>(count);
    put16(out, shown);
    put16(out, shown);
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, static_cast<std::uint32_t>(directory_offset));
    put16(out, 0);
    return out;
}

}  // namespace kestova::testing
