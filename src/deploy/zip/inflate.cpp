/*
 * Decodes raw deflate and deflate64 data piece by piece. Inflater::next hands out spans of its own
 * output buffer and, once everything decoded has been handed out, calls fill, which steps from
 * block header to stored bytes or Huffman codes until the buffer is full or the last block ends.
 * The Huffman loop looks up bits from a 64-bit buffer in two-level tables built from fixed or
 * transmitted code lengths. The last 64 KB of output are kept in front of new output for matches
 * to copy from, so the next call may overwrite a span handed out earlier.
 */
#include "deploy/zip/inflate.h"

#include <array>
#include <cstring>
#include <vector>

#include "util/try.h"

namespace kestova {

namespace {

// A table entry packs everything the decoding loop needs into 32 bits:
//   bits 0-4   code length to consume (for a subtable link: index bits of the subtable)
//   bits 8-12  extra bits that follow the code
//   bit 13     literal byte (value) / code length symbol
//   bit 14     base value plus extra bits (a length or a distance)
//   bit 15     end of block
//   bit 7      link to a subtable at offset `value`
//   bits 16-31 value
// An entry with none of the flags is an invalid code.
constexpr std::uint32_t kLiteral = 1u << 13;
constexpr std::uint32_t kBase = 1u << 14;
constexpr std::uint32_t kEnd = 1u << 15;
constexpr std::uint32_t kLink = 1u << 7;

// decode_huffman looks codes up with these roots and not with the table's own root field, so the
// literal and distance tables must be built with them.
constexpr int kLitRoot = 10;
constexpr int kDistRoot = 8;
constexpr int kMaxCodeLength = 15;

// The value must fit in 16 bits. Literal 65 with a code of 8 bits gives 8 | 0x2000 | 65 << 16,
// which is 0x00412008.
constexpr std::uint32_t entry(std::uint32_t length, std::uint32_t extra, std::uint32_t flags,
                              std::uint32_t value) {
    return length | (extra << 8) | flags | (value << 16);
}

// Indexed by symbol - 257. Symbol 266 has base 13 and one extra bit, so it stands for a length of
// 13 or 14.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The last two entries are reached in deflate64 only; symbol_entry makes symbols 30 and 31 invalid
// in plain deflate.
constexpr std::array<std::uint16_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                     4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                     10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

enum class Alphabet { LitLen, Dist, CodeLength };

std::uint32_t symbol_entry(Alphabet alphabet, DeflateVariant variant, int symbol,
                           std::uint32_t length) {
    switch (alphabet) {
        case Alphabet::CodeLength:
            return entry(length, 0, kLiteral, symbol);
        case Alphabet::LitLen:
            if (symbol < 256) {
                return entry(length, 0, kLiteral, symbol);
            }
            if (symbol == 256) {
                return entry(length, 0, kEnd, 0);
            }
            if (symbol > 285) {
                // Symbols 286 and 287 have codes in the fixed table but no meaning. With no flag
                // set, decode_huffman reports them as a bad symbol.
                return entry(length, 0, 0, 0);
            }
            if (symbol == 285 && variant == DeflateVariant::Deflate64) {
                // Deflate64 gives symbol 285 sixteen extra bits on a base of 3, so lengths run
                // from 3 to 65538; in plain deflate it is a fixed 258.
                return entry(length, 16, kBase, 3);
            }
            return entry(length, kLengthExtra[symbol - 257], kBase, kLengthBase[symbol - 257]);
        case Alphabet::Dist:
            if (symbol >= 30 && variant == DeflateVariant::Deflate) {
                return entry(length, 0, 0, 0);
            }
            return entry(length, kDistExtra[symbol], kBase, kDistBase[symbol]);
    }
    return 0;
}

// Huffman codes arrive highest bit first, while the bit buffer is read from its lowest bit.
// Reversed, a code can serve as a table index: 110 of length 3 becomes 011.
std::uint32_t reverse_bits(std::uint32_t code, int length) {
    std::uint32_t result = 0;
    for (int i = 0; i < length; ++i) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return result;
}

// A two-level decoding table: a root table indexed by `root` bits and, for longer codes,
// subtables of a fixed size indexed by the remaining bits up to the longest code.
struct HuffmanTable {
    int root = 0;
    std::vector<std::uint32_t> entries;

    // False for an over-subscribed set of lengths, or an incomplete one other than a single
    // literal/length or distance code of length 1 (which deflate allows). No codes at all is
    // allowed only when `allow_empty` is set; every lookup then fails.
    bool build(const std::uint8_t* lengths, int count, Alphabet alphabet, DeflateVariant variant,
               int root_bits, bool allow_empty) {
        root = root_bits;
        std::array<int, kMaxCodeLength + 1> per_length{};
        for (int i = 0; i < count; ++i) {
            ++per_length[lengths[i]];
        }
        int longest = 0;
        int codes = 0;
        int left = 1;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            // left is the number of codes of this length still free; it doubles with each further
            // bit. Lengths 1, 2, 2 take it from 1 to 1 to 0, a complete set, and a negative value
            // means more codes than fit.
            left = (left << 1) - per_length[length];
            if (left < 0) {
                return false;
            }
            if (per_length[length] != 0) {
                longest = length;
            }
            codes += per_length[length];
        }
        if (codes == 0 && !allow_empty) {
            return false;
        }
        const bool single = codes == 1 && longest == 1 && alphabet != Alphabet::CodeLength;
        if (left > 0 && codes != 0 && !single) {
            return false;
        }

        // Subtables are sized for the longest code in the set: a root of 10 and a longest code of
        // 15 bits give 32 entries each.
        const int sub_bits = longest > root ? longest - root : 0;
        // Entries that no code fills stay zero, which has no flag and so reads as an invalid code.
        entries.assign(std::size_t{1} << root, 0);
        std::array<std::uint32_t, kMaxCodeLength + 2> next_code{};
        std::uint32_t code = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            // Gives the first canonical code of each length: lengths 2, 1, 3, 3 yield the codes
            // 10, 0, 110, 111. The unused symbols counted in per_length[0] add only multiples of 1
            // << length, above the bits reverse_bits reads.
            code = (code + per_length[length - 1]) << 1;
            next_code[length] = code;
        }
        next_code[0] = 0;
        for (int symbol = 0; symbol < count; ++symbol) {
            const int length = lengths[symbol];
            if (length == 0) {
                continue;
            }
            const std::uint32_t reversed = reverse_bits(next_code[length]++, length);
            const std::uint32_t value = symbol_entry(alphabet, variant, symbol, length);
            if (length <= root) {
                // The bits above a short code belong to whatever follows it, so each index ending
                // in the code gets the entry. A 3-bit code in a 10-bit root fills 128 entries, 8
                // apart.
                for (std::uint32_t i = reversed; i < (1u << root); i += 1u << length) {
                    entries[i] = value;
                }
                continue;
            }
            const std::uint32_t prefix = reversed & ((1u << root) - 1);
            // The first long code with this prefix appends a subtable and links to it; later ones
            // share it. The link holds an offset and not a pointer, as growing the vector can move
            // the entries.
            if ((entries[prefix] & kLink) == 0) {
                const std::size_t offset = entries.size();
                entries.resize(offset + (std::size_t{1} << sub_bits), 0);
                entries[prefix] = entry(sub_bits, 0, kLink, static_cast<std::uint32_t>(offset));
            }
            const std::size_t offset = entries[prefix] >> 16;
            // A 12-bit code under a root of 10 with 5 subtable bits fills 8 of the 32 entries, 4
            // apart. The entry keeps the full length of 12, so the caller consumes root and
            // subtable bits together.
            for (std::uint32_t i = reversed >> root; i < (1u << sub_bits);
                 i += 1u << (length - root)) {
                entries[offset + i] = value;
            }
        }
        return true;
    }

    std::uint32_t lookup(std::uint64_t bits) const { return lookup_in(entries.data(), root, bits); }

    static std::uint32_t lookup_in(const std::uint32_t* table, int root, std::uint64_t bits) {
        std::uint32_t e = table[bits & ((1u << root) - 1)];
        if (e & kLink) {
            e = table[(e >> 16) + ((bits >> root) & ((1u << (e & 31)) - 1))];
        }
        return e;
    }
};

// The farthest distance is 49153 plus 14 extra bits, which is 65536, so this much history serves
// both variants.
constexpr std::size_t kHistory = 64 * 1024;
constexpr std::size_t kChunk = 1024 * 1024;
// The longest deflate64 match plus room for the 8-byte copies to run over.
constexpr std::size_t kSlack = 65538 + 64;

// A block goes from Header to Stored or Huffman and then back to Header, or to Done if it was
// marked as the last.
enum class Stage { Header, Stored, Huffman, Done };

}  // namespace

std::string InflateError::text() const {
    switch (kind) {
        case InflateErrorKind::BadBlockType:
            return "invalid block type";
        case InflateErrorKind::BadStoredLength:
            return "invalid stored block length";
        case InflateErrorKind::BadCodeLengths:
            return "invalid code lengths";
        case InflateErrorKind::BadSymbol:
            return "invalid code";
        case InflateErrorKind::DistanceTooFar:
            return "distance too far back";
        case InflateErrorKind::Truncated:
            return "unexpected end of compressed data";
        case InflateErrorKind::TooLarge:
            return "decompressed data too large";
    }
    return "invalid compressed data";
}

struct Inflater::State {
    const std::uint8_t* in = nullptr;
    std::size_t in_size = 0;
    // May run past in_size: bytes beyond the end are read as zeros and counted as overrun.
    std::size_t in_pos = 0;
    // The next input bit is the lowest. Bits at and above bit_count may already be set, but they
    // match the input that refill puts there next.
    std::uint64_t bits = 0;
    unsigned bit_count = 0;

    DeflateVariant variant = DeflateVariant::Deflate;
    Stage stage = Stage::Header;
    bool last_block = false;
    std::size_t stored_left = 0;
    HuffmanTable litlen;
    HuffmanTable dist;

    std::unique_ptr<std::uint8_t[]> out;  // history, chunk and slack; left uninitialised
    std::size_t out_pos = 0;              // end of decoded bytes
    std::size_t read_pos = 0;             // end of bytes already handed out

    // Tops the bit buffer up to at least 56 bits. False once more than the buffer's worth of
    // zero padding has been read, which means the stream has been truncated.
    bool refill() {
        // The quick path loads 8 bytes but moves on only by the whole bytes that fit. With 20 bits
        // held it advances (63 - 20) >> 3 = 5 bytes, and 20 | 56 gives 60, the same 40 bits more.
        if (in_pos + 8 <= in_size) {
            std::uint64_t word;
            std::memcpy(&word, in + in_pos, 8);
            bits |= word << bit_count;
            in_pos += (63 - bit_count) >> 3;
            bit_count |= 56;
            return true;
        }
        while (bit_count <= 56) {
            const std::uint64_t byte = in_pos < in_size ? in[in_pos] : 0;
            bits |= byte << bit_count;
            ++in_pos;
            bit_count += 8;
        }
        return in_pos <= in_size + 16;
    }

    // The caller must have refilled so that at least count bits are held, since bit_count is
    // unsigned and would wrap.
    std::uint32_t take(unsigned count) {
        const std::uint32_t value = static_cast<std::uint32_t>(bits & ((1ull << count) - 1));
        bits >>= count;
        bit_count -= count;
        return value;
    }

    // True while the bits consumed so far all came from the input.
    bool within_input() const { return in_pos <= in_size || (in_pos - in_size) * 8 <= bit_count; }

    Status<InflateError> read_header();
    Status<InflateError> read_dynamic_tables();
    Status<InflateError> copy_stored();
    Status<InflateError> decode_huffman(std::size_t limit);
    Status<InflateError> fill();
};

namespace {
Failure<InflateError> inflate_fail(InflateErrorKind kind) {
    return fail(InflateError{kind});
}

// All four tables are built on the first call and shared from then on; read_header copies the two
// it needs into the state.
const HuffmanTable& fixed_table(Alphabet alphabet, DeflateVariant variant) {
    static const auto make = [](Alphabet a, DeflateVariant v) {
        std::array<std::uint8_t, 288> lengths{};
        int count = 32;
        if (a == Alphabet::LitLen) {
            count = 288;
            for (int i = 0; i < 288; ++i) {
                // Only all 288 symbols make a complete set: 24 codes of 7 bits, 152 of 8 and 112
                // of 9. Leaving out 286 and 287 would make build refuse it.
                lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            }
        } else {
            lengths.fill(5);
        }
        HuffmanTable table;
        table.build(lengths.data(), count, a, v, a == Alphabet::LitLen ? kLitRoot : kDistRoot,
                    false);
        return table;
    };
    static const HuffmanTable tables[4] = {
        make(Alphabet::LitLen, DeflateVariant::Deflate),
        make(Alphabet::Dist, DeflateVariant::Deflate),
        make(Alphabet::LitLen, DeflateVariant::Deflate64),
        make(Alphabet::Dist, DeflateVariant::Deflate64),
    };
    return tables[(variant == DeflateVariant::Deflate64 ? 2 : 0) +
                  (alphabet == Alphabet::Dist ? 1 : 0)];
}
}  // namespace

Status<InflateError> Inflater::State::read_header() {
    if (!refill()) {
        return inflate_fail(InflateErrorKind::Truncated);
    }
    last_block = take(1) != 0;
    const std::uint32_t type = take(2);
    if (type == 0) {
        // Stored data starts on a byte boundary. Input enters the buffer in whole bytes, so
        // bit_count & 7 is what is left of the current byte: 53 bits held means 5 to drop.
        take(bit_count & 7);
        const std::uint32_t length = take(16);
        const std::uint32_t inverse = take(16);
        if ((length ^ 0xffff) != inverse) {
            return inflate_fail(InflateErrorKind::BadStoredLength);
        }
        // Hand the whole bytes still in the buffer back to the input.
        const std::size_t unread = bit_count >> 3;
        in_pos -= unread;
        // The bits must be cleared along with the count, since refill ORs new bytes in and the
        // input after the stored data would mix with stale bits.
        bits = 0;
        bit_count = 0;
        // The whole stored length is checked here, so copy_stored can copy without looking at the
        // input size. in_pos can lie past the end when the length itself was read from padding.
        if (in_pos > in_size || in_size - in_pos < length) {
            return inflate_fail(InflateErrorKind::Truncated);
        }
        stored_left = length;
        stage = Stage::Stored;
        return {};
    }
    if (type == 1) {
        litlen = fixed_table(Alphabet::LitLen, variant);
        dist = fixed_table(Alphabet::Dist, variant);
        stage = Stage::Huffman;
        return {};
    }
    if (type == 2) {
        auto tables = read_dynamic_tables();
        if (!tables) {
            return tables;
        }
        stage = Stage::Huffman;
        return {};
    }
    return inflate_fail(InflateErrorKind::BadBlockType);
}

Status<InflateError> Inflater::State::read_dynamic_tables() {
    // The lengths are sent in this order, and those not sent stay 0, meaning the symbol has no
    // code.
    static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    const unsigned lit_count = take(5) + 257;
    const unsigned dist_count = take(5) + 1;
    const unsigned code_count = take(4) + 4;
    const unsigned max_dist = variant == DeflateVariant::Deflate64 ? 32 : 30;
    // These limits also keep the total within the 286 + 32 entries of the lengths array below.
    if (lit_count > 286 || dist_count > max_dist) {
        return inflate_fail(InflateErrorKind::BadCodeLengths);
    }
    std::array<std::uint8_t, 19> code_lengths{};
    if (!refill()) {
        return inflate_fail(InflateErrorKind::Truncated);
    }
    for (unsigned i = 0; i < code_count; ++i) {
        code_lengths[kOrder[i]] = static_cast<std::uint8_t>(take(3));
    }
    HuffmanTable codes;
    if (!codes.build(code_lengths.data(), 19, Alphabet::CodeLength, variant, 7, false)) {
        return inflate_fail(InflateErrorKind::BadCodeLengths);
    }

    // Literal and distance lengths form one run, so a repeat may start in the first set and end in
    // the second.
    std::array<std::uint8_t, 286 + 32> lengths{};
    const unsigned total = lit_count + dist_count;
    unsigned filled = 0;
    while (filled < total) {
        if (!refill()) {
            return inflate_fail(InflateErrorKind::Truncated);
        }
        const std::uint32_t e = codes.lookup(bits);
        if ((e & kLiteral) == 0) {
            return inflate_fail(InflateErrorKind::BadCodeLengths);
        }
        take(e & 31);
        const std::uint32_t symbol = e >> 16;
        if (symbol < 16) {
            lengths[filled++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t repeated = 0;
        unsigned times = 0;
        // Symbol 16 repeats the length before it 3 to 6 times and so needs one; 17 and 18 write 3
        // to 10 and 11 to 138 zeros.
        if (symbol == 16) {
            if (filled == 0) {
                return inflate_fail(InflateErrorKind::BadCodeLengths);
            }
            repeated = lengths[filled - 1];
            times = 3 + take(2);
        } else if (symbol == 17) {
            times = 3 + take(3);
        } else {
            times = 11 + take(7);
        }
        if (filled + times > total) {
            return inflate_fail(InflateErrorKind::BadCodeLengths);
        }
        std::memset(lengths.data() + filled, repeated, times);
        filled += times;
    }
    // Without a code for symbol 256 the block could not end.
    if (lengths[256] == 0) {
        return inflate_fail(InflateErrorKind::BadCodeLengths);
    }
    // The distance set may be empty, as in a block of literals alone. A length symbol in such a
    // block then fails at its distance lookup.
    if (!litlen.build(lengths.data(), lit_count, Alphabet::LitLen, variant, kLitRoot, false) ||
        !dist.build(lengths.data() + lit_count, dist_count, Alphabet::Dist, variant, kDistRoot,
                    true)) {
        return inflate_fail(InflateErrorKind::BadCodeLengths);
    }
    return {};
}

// Copies what fits and leaves the rest for the next fill, which calls this only while out_pos is
// below the limit, so room cannot wrap. An empty stored block copies nothing and just moves the
// stage on.
Status<InflateError> Inflater::State::copy_stored() {
    const std::size_t room = kHistory + kChunk - out_pos;
    const std::size_t count = stored_left < room ? stored_left : room;
    std::memcpy(out.get() + out_pos, in + in_pos, count);
    in_pos += count;
    out_pos += count;
    stored_left -= count;
    if (stored_left == 0) {
        stage = last_block ? Stage::Done : Stage::Header;
    }
    return {};
}

// Decodes until the block ends or the output reaches limit. The limit is tested between steps, so
// the last match or group of literals may run past it into the slack, and out_pos may end above
// it.
Status<InflateError> Inflater::State::decode_huffman(std::size_t limit) {
    std::uint8_t* const base = out.get();
    std::uint8_t* dst = base + out_pos;
    std::uint8_t* const end = base + limit;
    // The roots are constants here so that the shifts and masks are too.
    const std::uint32_t* const lit_entries = litlen.entries.data();
    const std::uint32_t* const dist_entries = dist.entries.data();
    const auto lit_lookup = [lit_entries](std::uint64_t b) {
        return HuffmanTable::lookup_in(lit_entries, kLitRoot, b);
    };
    const auto dist_lookup = [dist_entries](std::uint64_t b) {
        return HuffmanTable::lookup_in(dist_entries, kDistRoot, b);
    };
    while (dst < end) {
        if (!refill()) {
            out_pos = dst - base;
            return inflate_fail(InflateErrorKind::Truncated);
        }
        std::uint32_t e = lit_lookup(bits);
        if (e & kLiteral) {
            // 56 bits hold three codes of at most 15 bits, and the buffer's slack takes the
            // bytes written past `end`.
            take(e & 31);
            *dst++ = static_cast<std::uint8_t>(e >> 16);
            e = lit_lookup(bits);
            if (e & kLiteral) {
                take(e & 31);
                *dst++ = static_cast<std::uint8_t>(e >> 16);
                e = lit_lookup(bits);
                if (e & kLiteral) {
                    take(e & 31);
                    *dst++ = static_cast<std::uint8_t>(e >> 16);
                }
            }
            // An entry that was looked up but is no literal has not been consumed, so it is looked
            // up again after the refill.
            continue;
        }
        if (e & kBase) {
            take(e & 31);
            const std::size_t length = (e >> 16) + take((e >> 8) & 31);
            // A length can use 15 + 16 bits and a distance 15 + 14, together 60, more than the 56
            // that one refill promises.
            if (!refill()) {
                out_pos = dst - base;
                return inflate_fail(InflateErrorKind::Truncated);
            }
            const std::uint32_t d = dist_lookup(bits);
            if ((d & kBase) == 0) {
                out_pos = dst - base;
                return inflate_fail(InflateErrorKind::BadSymbol);
            }
            take(d & 31);
            const std::size_t distance = (d >> 16) + take((d >> 8) & 31);
            // Everything from base to dst is earlier output: the whole of it at first, and at
            // least the 64 KB kept by next after that.
            if (distance > static_cast<std::size_t>(dst - base)) {
                out_pos = dst - base;
                return inflate_fail(InflateErrorKind::DistanceTooFar);
            }
            const std::uint8_t* src = dst - distance;
            std::uint8_t* const stop = dst + length;
            // From a distance of 8 on, each load reads bytes already written. The copy may pass
            // stop by up to 7 bytes, which the slack absorbs.
            if (distance >= 8) {
                while (dst < stop) {
                    std::uint64_t word;
                    std::memcpy(&word, src, 8);
                    std::memcpy(dst, &word, 8);
                    src += 8;
                    dst += 8;
                }
            } else if (distance == 1) {
                std::memset(dst, *src, length);
            } else {
                // At distances 2 to 7 the source overlaps bytes this copy is writing, so it goes
                // byte by byte: distance 2 after "ab" with length 5 gives "ababa".
                while (dst < stop) {
                    *dst++ = *src++;
                }
            }
            // Takes back the overrun of the 8-byte steps: length 10 writes 16 bytes, and dst
            // returns by 6.
            dst = stop;
            continue;
        }
        if (e & kEnd) {
            take(e & 31);
            stage = last_block ? Stage::Done : Stage::Header;
            break;
        }
        out_pos = dst - base;
        return inflate_fail(InflateErrorKind::BadSymbol);
    }
    out_pos = dst - base;
    return {};
}

Status<InflateError> Inflater::State::fill() {
    const std::size_t limit = kHistory + kChunk;
    while (out_pos < limit && stage != Stage::Done) {
        Status<InflateError> step;
        switch (stage) {
            case Stage::Header:
                step = read_header();
                break;
            case Stage::Stored:
                step = copy_stored();
                break;
            case Stage::Huffman:
                step = decode_huffman(limit);
                break;
            case Stage::Done:
                break;
        }
        if (!step) {
            // Whatever went wrong after the input ran out is a truncated stream.
            return within_input() ? step : inflate_fail(InflateErrorKind::Truncated);
        }
    }
    // Zero padding can pass for a proper ending, as the fixed code for end of block is seven zero
    // bits, so reaching Done is not enough.
    if (stage == Stage::Done && !within_input()) {
        return inflate_fail(InflateErrorKind::Truncated);
    }
    return {};
}

Inflater::Inflater(std::span<const std::uint8_t> input, DeflateVariant variant)
    : state_(std::make_unique<State>()) {
    // The input is not copied; the caller must keep it alive for as long as next is called.
    state_->in = input.data();
    state_->in_size = input.size();
    state_->variant = variant;
    state_->out.reset(new std::uint8_t[kHistory + kChunk + kSlack]);
}

// Defined here, where State is a complete type, as deleting it requires.
Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

// An empty span means the end of the stream, since fill returns without error only with a full
// buffer or at Done.
Result<std::span<const std::uint8_t>, InflateError> Inflater::next() {
    State& s = *state_;
    if (s.read_pos == s.out_pos) {
        if (s.stage == Stage::Done) {
            return std::span<const std::uint8_t>{};
        }
        // Moves the last 64 KB to the front as history for the next chunk. On the first call
        // out_pos is 0 and there is nothing to keep.
        if (s.out_pos >= kHistory + kChunk) {
            std::memmove(s.out.get(), s.out.get() + s.out_pos - kHistory, kHistory);
            s.out_pos = kHistory;
            s.read_pos = kHistory;
        }
        TRY(s.fill());
    }
    std::span<const std::uint8_t> ready(s.out.get() + s.read_pos, s.out_pos - s.read_pos);
    s.read_pos = s.out_pos;
    return ready;
}

Result<std::string, InflateError> inflate_all(std::string_view input, DeflateVariant variant,
                                              std::size_t max_output) {
    Inflater inflater(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
                      variant);
    std::string output;
    for (;;) {
        const std::span<const std::uint8_t> chunk = TRY(inflater.next());
        if (chunk.empty()) {
            return output;
        }
        // output never exceeds max_output, so the subtraction cannot wrap, whereas adding the
        // sizes could overflow for a huge limit.
        if (chunk.size() > max_output - output.size()) {
            return fail(InflateError{InflateErrorKind::TooLarge});
        }
        output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
}

}  // namespace kestova
