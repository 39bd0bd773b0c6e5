#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "deploy/zip/zip_reader.h"

namespace kestova {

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
