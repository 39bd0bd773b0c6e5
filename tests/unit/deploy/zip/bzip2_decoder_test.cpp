#include "deploy/zip/bzip2_decoder.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "deploy/zip/decode_threads.h"

namespace kestova {
namespace {

const std::string kBzip2Fixtures = KESTOVA_ZIP_FIXTURES;

std::string read_fixture(const std::string& name) {
    std::ifstream in(kBzip2Fixtures + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole content through the decoder, in reads of `piece` bytes; the error text on failure.
std::string decode(const std::string& stream, std::string* error = nullptr,
                   std::size_t piece = 100000) {
    auto decoder = make_bzip2_decoder(bytes_of(stream));
    std::string content;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        auto count = decoder->read(buffer.data(), buffer.size());
        if (!count) {
            if (error != nullptr)
                *error = count.error().text();
            return content;
        }
        if (*count == 0)
            return content;
        content.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
}

std::string bzip2_whole(const std::vector<std::uint8_t>& stream, std::size_t size) {
    std::string out(size, '\0');
    unsigned length = static_cast<unsigned>(size);
    const int rc = BZ2_bzBuffToBuffDecompress(
        out.data(), &length, reinterpret_cast<char*>(const_cast<std::uint8_t*>(stream.data())),
        static_cast<unsigned>(stream.size()), 0, 0);
    EXPECT_EQ(rc, BZ_OK);
    out.resize(length);
    return out;
}

// The bzip2 tool wrote 100 kB blocks at whatever bit offsets they fell: each block, cut out as
// a stream of its own, decodes to its share of the content.
TEST(Bzip2Decoder, FindsEveryBlockAndEachDecodesOnItsOwn) {
    const std::string stream = read_fixture("long.bin.bz2");
    const std::string content = read_fixture("input/long.bin");
    auto layout = find_bzip2_blocks(bytes_of(stream));
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->level, '1');
    EXPECT_EQ(layout->blocks.size(), 14u);  // 1.38 MB in blocks of at most 100 kB
    std::string joined;
    for (std::size_t k = 0; k < layout->blocks.size(); ++k)
        joined += bzip2_whole(standalone_block(bytes_of(stream), *layout, k), 1 << 20);
    EXPECT_EQ(joined, content);
}

TEST(Bzip2Decoder, DecodesAStreamOfManyBlocksAsAWhole) {
    const std::string stream = read_fixture("long.bin.bz2");
    const std::string content = read_fixture("input/long.bin");
    for (std::size_t piece : {std::size_t{1}, std::size_t{8192}, std::size_t{3} << 20}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(decode(stream, nullptr, piece), content);
    }
    // With every helper slot taken elsewhere, on the reader's thread alone.
    auto all = DecodeThreads::take(1000);
    EXPECT_EQ(decode(stream), content);
}

// Damage anywhere fails a read, as decoding the whole stream on one thread would.
TEST(Bzip2Decoder, FailsOnDamageWhereverItIs) {
    const std::string stream = read_fixture("long.bin.bz2");
    const std::string content = read_fixture("input/long.bin");
    auto layout = find_bzip2_blocks(bytes_of(stream));
    ASSERT_TRUE(layout.has_value());
    const struct {
        const char* where;
        std::size_t at;  // byte flipped; the stream is cut there when `cut`
        bool cut;
    } cases[] = {
        {"in the fifth block's data", layout->blocks[4] / 8 + 5000, false},
        {"in the last block's data", layout->blocks.back() / 8 + 3000, false},
        {"in the end mark's CRC", stream.size() - 2, false},
        {"cut in the middle", stream.size() / 2, true},
        {"cut before the end mark", layout->end / 8 - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::string damaged = stream;
        if (c.cut)
            damaged.resize(c.at);
        else
            damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x21);
        std::string error;
        const std::string got = decode(damaged, &error);
        EXPECT_EQ(error.rfind("damaged member data", 0), 0u) << error;
        EXPECT_LE(got.size(), content.size());
    }
}

// A mark that only looks like a block's start, inside a block, does not add up with the stream's
// CRC, so the stream is not split there.
TEST(Bzip2Decoder, RefusesALayoutWhoseBlockCrcsDoNotMakeTheStreamCrc) {
    std::vector<std::uint8_t> bits = {'B', 'Z', 'h', '9'};
    auto put = [&](std::uint64_t value, int count, int& used) {
        for (int i = count - 1; i >= 0; --i) {
            if (used % 8 == 0)
                bits.push_back(0);
            bits.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (7 - used % 8));
            ++used;
        }
    };
    int used = 32;
    put(0x314159265359, 48, used);  // a block, CRC 0x11111111
    put(0x11111111, 32, used);
    put(0x5a5a5, 21, used);
    put(0x314159265359, 48, used);  // a look-alike inside it
    put(0x22222222, 32, used);
    put(0x177245385090, 48, used);  // the end, with the first block's CRC alone
    put(0x11111111, 32, used);
    std::string stream(bits.begin(), bits.end());
    EXPECT_FALSE(find_bzip2_blocks(bytes_of(stream)).has_value());
}

TEST(DecodeThreads, LendsNoMoreSlotsThanThereAre) {
    auto first = DecodeThreads::take(1000);
    ASSERT_GT(first.count(), 0u);
    EXPECT_EQ(DecodeThreads::take(1).count(), 0u);
    const std::size_t all = first.count();
    first = DecodeThreads::Lease();
    EXPECT_EQ(DecodeThreads::take(1000).count(), all);
}

}  // namespace
}  // namespace kestova
