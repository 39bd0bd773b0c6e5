#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "deploy/zip/zip_reader.h"

namespace kestova {

// The C libraries count input in unsigned int; a decoder feeds them at most this much at a time.
inline constexpr std::size_t kMaxDecoderFeed = std::size_t{1} << 30;

// A compressed stream that cannot be decoded, with a short reason.
inline Failure<ZipError> damaged_stream(std::string detail) {
    return fail(ZipError{ZipErrorKind::Damaged, std::move(detail)});
}

// Decodes one member's compressed data held in memory.
class MemberDecoder {
public:
    virtual ~MemberDecoder() = default;
    // Up to `capacity` decoded bytes; 0 once the stream has ended.
    virtual Result<std::size_t, ZipError> read(std::uint8_t* out, std::size_t capacity) = 0;
};

struct MemberData {
    const ZipMember* member = nullptr;
    std::span<const std::uint8_t> compressed;
    // From the local header's first byte to the data's end, for decoders that need the
    // member as a whole archive entry.
    std::span<const std::uint8_t> local_entry;
};

Result<std::unique_ptr<MemberDecoder>, ZipError> make_member_decoder(const MemberData& data);

}  // namespace kestova
