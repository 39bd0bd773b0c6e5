#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "deploy/zip/member_decoder.h"

namespace kestova {

// Where the blocks of a bzip2 stream lie, in bits from the stream's first byte. The blocks
// follow one another up to the end-of-stream mark.
struct Bzip2Layout {
    std::uint8_t level = 0;             // the header's block size digit, '1' to '9'
    std::vector<std::uint64_t> blocks;  // where each block's start mark begins
    std::uint64_t end = 0;              // where the end-of-stream mark begins
    std::uint32_t stream_crc = 0;       // the CRC the end mark carries
};

// The layout found by looking for the block and end marks at every bit; none when the data is no
// bzip2 stream of at least one block followed by an end mark. Compressed data can hold a mark
// by chance, so the layout is only a guess until each block decodes on its own.
std::optional<Bzip2Layout> find_bzip2_blocks(std::span<const std::uint8_t> data);

// Block `k` as a bzip2 stream of its own: the header, the block's bits and an end mark whose
// stream CRC is the block's own.
std::vector<std::uint8_t> standalone_block(std::span<const std::uint8_t> data,
                                           const Bzip2Layout& layout, std::size_t k);

// A decoder of a bzip2 member. A stream of several blocks is decoded a few blocks ahead on
// other threads (as many as the processors allow, shared by all decoders of the process); a
// stream that does not split into blocks that decode on their own is decoded on one thread.
std::unique_ptr<MemberDecoder> make_bzip2_decoder(std::span<const std::uint8_t> data);

}  // namespace kestova
