// libFuzzer entry: the first byte picks the inflater (deflate, checked against zlib, or
// deflate64) or the archive reader; the rest is the input. Every member is read to its end.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/zip/inflate.h"
#include "deploy/zip/member_path.h"
#include "deploy/zip/zip_reader.h"
#include "util/discard.h"

namespace {

// Nothing when zlib refuses the stream or it decodes to more than `max_output` bytes.
std::optional<std::string> zlib_inflate(std::string_view input, std::size_t max_output) {
    z_stream stream{};
    // Window bits of -15 ask zlib for raw deflate with no header or checksum, the form inflate_all
    // reads.
    if (inflateInit2(&stream, -15) != Z_OK) {
        return std::nullopt;
    }
    // The extra byte tells output of exactly max_output bytes, which passes, from longer output,
    // which is refused below.
    std::unique_ptr<char[]> output(new char[max_output + 1]);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.get());
    stream.avail_out = static_cast<uInt>(max_output + 1);
    // All the input and room are given at once, so Z_FINISH needs one call. Any result but
    // Z_STREAM_END counts as a refusal, be it damage, a cut stream or too little room.
    const int rc = inflate(&stream, Z_FINISH);
    const std::size_t size = stream.total_out;
    inflateEnd(&stream);
    if (rc != Z_STREAM_END || size > max_output) {
        return std::nullopt;
    }
    return std::string(output.get(), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestova;
    if (size == 0) {
        return 0;
    }
    // The selector byte is left out, so an input of one byte gives an empty view.
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr std::size_t kMaxOutput = 8u << 20;
    switch (data[0] % 3) {
        case 0: {
            constexpr std::size_t kCompared = 1u << 20;
            auto ours = inflate_all(input, DeflateVariant::Deflate, kCompared);
            auto theirs = zlib_inflate(input, kCompared);
            // The two decoders must agree on whether the stream is accepted and, if so, on its
            // bytes. The abort turns a mismatch into a crash, which libFuzzer records.
            if (ours.ok() != theirs.has_value() || (ours.ok() && *ours != *theirs)) {
                std::abort();
            }
            return 0;
        }
        case 1:
            discard(inflate_all(input, DeflateVariant::Deflate64, kMaxOutput),
                    "must only not crash");
            return 0;
        default:
            break;
    }
    auto archive = ZipArchive::open(input);
    if (!archive) {
        return 0;
    }
    std::vector<char> buffer(8192);
    // The caps of 64 members and, below, about 8 MiB read from each keep one input from running
    // too long.
    for (std::uint64_t i = 0; i < archive->member_count() && i < 64; ++i) {
        discard(safe_member_path(archive->member(i).name), "must only not crash");
        auto reader = archive->open_member(i);
        if (!reader) {
            continue;
        }
        std::size_t total = 0;
        for (;;) {
            auto count = reader->read(buffer.data(), buffer.size());
            if (!count || *count == 0 || (total += *count) > kMaxOutput) {
                break;
            }
        }
    }
    return 0;
}
