/*
 * Checks the inflater from two sides. Streams written by zlib must decode back to their input, and
 * streams assembled bit by bit cover what zlib doesn't write: Deflate64 codes and deliberate
 * damage. Sample data comes from a fixed seed, so a failure can be repeated. Failing input is
 * judged by its error kind, with output limits set high enough that they don't interfere, except
 * where the limit itself is tested.
 */
#include "deploy/zip/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace kestova {
namespace {

// Negative window bits (-15) make zlib write bare deflate data with a 32 KiB window and no header
// or checksum, the form inflate_all is given here.
std::string raw_deflate(const std::string& data, int level, int strategy) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    // deflateBound needs the initialised stream, as the bound depends on its settings. A buffer of
    // that size lets a single Z_FINISH call reach Z_STREAM_END.
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Each kind strains a different part of the decoder: "random" hardly compresses, "runs" gives long
// overlapping matches, and words give ordinary matches. A name not tested for, such as "text",
// falls through to the words.
std::string sample(const std::string& kind, std::size_t size) {
    std::mt19937 rng(42);
    std::string data;
    data.reserve(size);
    if (kind == "random") {
        while (data.size() < size) {
            data.push_back(static_cast<char>(rng()));
        }
    } else if (kind == "runs") {
        while (data.size() < size) {
            // A run is 0 to 699 bytes of a, b or c; a run of 0 adds nothing and the loop goes on.
            data.append(rng() % 700, static_cast<char>('a' + rng() % 3));
        }
    } else {
        const std::vector<std::string> words = {"kestova ",  "patch ",  "game ", "folder ",
                                                "archive\n", "member ", "0123 ", "zip "};
        while (data.size() < size) {
            data += words[rng() % words.size()];
            // After about one word in 50, "mixed" gets a raw byte, which breaks up matches and
            // brings in rare literals.
            if (kind == "mixed" && rng() % 50 == 0) {
                data.push_back(static_cast<char>(rng()));
            }
        }
    }
    // The last word or run may overshoot, so the data is cut to the exact size.
    data.resize(size);
    return data;
}

// The 4 GiB limit is far above any sample here. On failure the empty string lets the caller's
// comparison go on, while the EXPECT has already recorded the error.
std::string inflate_ok(const std::string& compressed, DeflateVariant variant) {
    auto result = inflate_all(compressed, variant, std::size_t{1} << 32);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
    return result.ok() ? result.value() : std::string();
}

TEST(Inflate, DecodesWhatZlibWritesAtEveryLevelAndStrategy) {
    struct Setting {
        int level;
        int strategy;
    };
    // Level 0 writes stored blocks and Z_FIXED keeps to the fixed codes, so all the block types
    // are reached, not just dynamic ones.
    const Setting settings[] = {{0, Z_DEFAULT_STRATEGY},
                                {1, Z_DEFAULT_STRATEGY},
                                {6, Z_DEFAULT_STRATEGY},
                                {9, Z_DEFAULT_STRATEGY},
                                {6, Z_FIXED},
                                {6, Z_HUFFMAN_ONLY},
                                {6, Z_RLE},
                                {9, Z_FILTERED}};
    for (const std::string kind : {"text", "random", "runs", "mixed"}) {
        // 70000 is more than the 65535 bytes a stored block can hold, so level 0 needs several
        // blocks, and it is also more than the 32 KiB window.
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
            const std::string data = sample(kind, size);
            for (const Setting& s : settings) {
                SCOPED_TRACE(kind + " size " + std::to_string(size) + " level " +
                             std::to_string(s.level) + " strategy " + std::to_string(s.strategy));
                EXPECT_EQ(
                    inflate_ok(raw_deflate(data, s.level, s.strategy), DeflateVariant::Deflate),
                    data);
            }
        }
    }
}

// Output beyond the inflater's internal chunk keeps its history for later matches.
TEST(Inflate, DecodesStreamsLongerThanItsBuffer) {
    const std::string data = sample("mixed", 5'300'000);
    EXPECT_EQ(inflate_ok(raw_deflate(data, 6, Z_DEFAULT_STRATEGY), DeflateVariant::Deflate), data);
    // Level 0 sends the same data through stored blocks, which copy bytes and don't use matches.
    EXPECT_EQ(inflate_ok(raw_deflate(data, 0, Z_DEFAULT_STRATEGY), DeflateVariant::Deflate), data);
}

// Deflate bits go in from the least significant end; Huffman codes most significant bit first.
class BitWriter {
public:
    // For plain numbers such as extra bits: bits(6, 3) writes 0, 1, 1, while code(6, 3) writes 1,
    // 1, 0.
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            put((value >> i) & 1);
        }
    }
    void code(std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            put((value >> i) & 1);
        }
    }
    // Fixed-code literal/length symbols.
    void fixed_symbol(int symbol) {
        // The ranges follow the fixed Huffman table. 'x' is 120, so it becomes 0x30 + 120 = 0xa8
        // in 8 bits; 256, the end of a block, is seven zero bits; 285 is 0xc0 + 5 = 0xc5.
        if (symbol < 144) {
            code(0x30 + symbol, 8);
        } else if (symbol < 256) {
            code(0x190 + symbol - 144, 9);
        } else if (symbol < 280) {
            code(symbol - 256, 7);
        } else {
            code(0xc0 + symbol - 280, 8);
        }
    }
    // Data must be at most 65535 bytes, since the length goes out in 16 bits, followed by its
    // complement: 60000 is 0xea60, then 0x159f.
    void stored(const std::string& data, bool last) {
        bits(last ? 1 : 0, 1);
        bits(0, 2);
        // The length field of a stored block starts on a byte boundary, so the bits left after the
        // 3-bit header are filled with zeros.
        while (count_ % 8 != 0) {
            put(0);
        }
        bits(static_cast<std::uint32_t>(data.size()), 16);
        bits(static_cast<std::uint32_t>(~data.size()) & 0xffff, 16);
        out_ += data;
        // The bytes went in without put, so the bit count has to catch up, or the next bit would
        // land in the wrong place.
        count_ += data.size() * 8;
    }
    // Nothing needs flushing: a byte is appended at its first bit, and its unused upper bits are
    // already zero.
    std::string finish() const { return out_; }

private:
    void put(std::uint32_t bit) {
        if (count_ % 8 == 0) {
            out_.push_back(0);
        }
        out_.back() = static_cast<char>(out_.back() | (bit << (count_ % 8)));
        ++count_;
    }
    std::string out_;
    std::size_t count_ = 0;
};

// In plain deflate, code 285 is a fixed length of 258. In Deflate64 it is 3 plus a 16-bit number,
// so 997 gives a match of 1000 and, with the first literal, 1001 bytes.
TEST(Inflate, Deflate64LengthCode285TakesSixteenExtraBits) {
    for (const std::uint32_t extra : {0u, 997u, 65535u}) {
        BitWriter w;
        // One bit marks the last block, then two bits give type 1, the fixed codes.
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol('x');
        w.fixed_symbol(285);
        w.bits(extra, 16);
        w.code(0, 5);  // distance 1
        w.fixed_symbol(256);
        EXPECT_EQ(inflate_ok(w.finish(), DeflateVariant::Deflate64),
                  std::string(1 + 3 + extra, 'x'));
    }
}

TEST(Inflate, DistanceCodes30And31OnlyInDeflate64) {
    // Long enough to reach back 49158 bytes, and random, so a copy from a wrong distance would
    // almost surely show.
    const std::string history = sample("random", 60000);
    for (const int code : {30, 31}) {
        BitWriter w;
        w.stored(history, false);
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol(257);  // length 3
        w.code(static_cast<std::uint32_t>(code), 5);
        // Both codes carry 14 extra bits. With 5 in them the distances are 32769 + 5 = 32774 and
        // 49153 + 5 = 49158.
        w.bits(5, 14);
        w.fixed_symbol(256);
        const std::size_t distance = (code == 30 ? 32769 : 49153) + 5;
        EXPECT_EQ(inflate_ok(w.finish(), DeflateVariant::Deflate64),
                  history + history.substr(history.size() - distance, 3));
        // The same bytes read as plain deflate must fail on the code itself; the limit of 1 MiB is
        // well above the 60003 bytes of output.
        auto refused = inflate_all(w.finish(), DeflateVariant::Deflate, 1 << 20);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind, InflateErrorKind::BadSymbol);
    }
}

TEST(Inflate, RefusesDamagedStreams) {
    BitWriter too_far;
    too_far.bits(1, 1);
    too_far.bits(1, 2);
    too_far.fixed_symbol('a');
    too_far.fixed_symbol(257);
    too_far.code(1, 5);  // distance 2 with one byte written
    too_far.fixed_symbol(256);

    const std::string text = sample("text", 100000);
    const std::string whole = raw_deflate(text, 6, Z_DEFAULT_STRATEGY);
    struct Case {
        const char* what;
        std::string input;
        InflateErrorKind kind;
    };
    // 0x07 is a last-block bit followed by type 3, which doesn't exist. The stored cases declare 5
    // bytes: one has 0 where the complement 0xfffa belongs, the other has it right but supplies
    // just "ab". Their lengths are given explicitly because a zero byte would end a C string
    // early.
    const Case cases[] = {
        {"empty input", "", InflateErrorKind::Truncated},
        {"block type 3", "\x07", InflateErrorKind::BadBlockType},
        {"stored length check", std::string("\x01\x05\x00\x00\x00", 5),
         InflateErrorKind::BadStoredLength},
        {"stored block past the end",
         std::string("\x01\x05\x00\xfa\xff"
                     "ab",
                     7),
         InflateErrorKind::Truncated},
        {"distance before the start", too_far.finish(), InflateErrorKind::DistanceTooFar},
        {"stream cut short", whole.substr(0, whole.size() / 2), InflateErrorKind::Truncated},
        {"last byte missing", whole.substr(0, whole.size() - 1), InflateErrorKind::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The damage lies in parts both variants share, so each must report the same kind.
        for (const auto variant : {DeflateVariant::Deflate, DeflateVariant::Deflate64}) {
            auto result = inflate_all(c.input, variant, 1 << 20);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind, c.kind) << result.error().text();
        }
    }
}

TEST(Inflate, StopsAtTheOutputLimit) {
    const std::string data(100000, 'z');
    // The limit is one byte below the real size, so going over by a single byte must already be
    // refused.
    auto result =
        inflate_all(raw_deflate(data, 9, Z_DEFAULT_STRATEGY), DeflateVariant::Deflate, 99999);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, InflateErrorKind::TooLarge);
    EXPECT_EQ(result.error().text(), "decompressed data too large");
}

}  // namespace
}  // namespace kestova
