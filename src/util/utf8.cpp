/*
 * Checks, repairs, decodes, measures and trims UTF-8 text. The validating functions walk the bytes
 * with one shared step, sequence_length, which yields either a well-formed sequence or the size of
 * a bad run to skip, so they agree on what is invalid. Taking, cutting and counting look only at
 * continuation bits: they are cheaper but do not detect malformed input. No state is kept between
 * calls.
 */
#include "util/utf8.h"

#include <cstdint>

namespace kestova {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Continuation bytes have the top bits 10, so 0x80 to 0xBF; ASCII and lead bytes never match,
// which lets a scan find character starts from any position.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence at `at`, or 0 with `bad` set to the length of its maximal
// invalid subpart (at least 1), so that each such subpart becomes one U+FFFD.
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& bad) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    // A byte that cannot start a sequence is a bad run of its own. Bad runs are never empty, so
    // callers that advance by `bad` cannot loop forever.
    bad = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only begin overlong forms of ASCII, so they end in the last branch together
    // with stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    std::size_t available = text.size() - at;
    // The bad run stops before the byte that did not fit, which is then read afresh. E2 82 41
    // fails at i = 2, so bad is 2 and the 41 survives as "A". E0 80 fails at i = 1 because low is
    // A0, so E0 and 80 are two separate bad runs.
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= available) {
            bad = i;
            return 0;
        }
        unsigned char next = byte(i);
        bool fits = i == 1 ? (next >= low && next <= high) : is_continuation(next);
        if (!fits) {
            bad = i;
            return 0;
        }
    }
    return length;
}

// `length` must be the non-zero result of sequence_length at the same position; nothing is checked
// again here. E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C, which is U+20AC.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
    auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]));
    };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3:
            return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                   (byte(3) & 0x3F);
    }
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range ends before U+200B, the zero-width space, which lacks the property.
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t bad = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = sequence_length(bytes, at, bad);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// The value alone picks the width, with no range check, so callers pass Unicode scalar values.
// U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u32string utf8_code_points(std::string_view bytes) {
    std::u32string out;
    // Each step consumes at least one byte and adds one code point, so this is enough for any
    // input.
    out.reserve(bytes.size());
    std::size_t bad = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = sequence_length(bytes, at, bad);
        if (length == 0) {
            out.push_back(U'\uFFFD');
            at += bad;
        } else {
            out.push_back(decode_at(bytes, at, length));
            at += length;
        }
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Exact for valid input; a repaired text can grow past it, as a single bad byte becomes three.
    out.reserve(bytes.size());
    std::size_t bad = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = sequence_length(bytes, at, bad);
        if (length == 0) {
            out += kReplacement;
            at += bad;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

// Stops at the start of the character after the last wanted one, so the continuation bytes of that
// last one are included. For "éa" and a limit of 1, the scan breaks at "a" and two bytes are
// returned.
std::string utf8_take_chars(std::string_view text, std::size_t max_chars) {
    std::size_t count = 0;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        if (is_continuation(static_cast<unsigned char>(text[at])))
            continue;
        if (count == max_chars)
            break;
        ++count;
    }
    return std::string(text.substr(0, at));
}

std::string_view utf8_cut_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    // text[end] is the first byte left out, and it exists because the text is longer than the
    // limit. While it is a continuation byte the cut would split a character, so it moves back:
    // "aé" cut at 2 bytes gives "a".
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end])))
        --end;
    return text.substr(0, end);
}

// Counts the bytes that start a character. On malformed input this can differ from the size of
// utf8_code_points: a lone 0x80 counts as 0 here but gives one U+FFFD there.
std::size_t utf8_char_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text) {
        if (!is_continuation(byte))
            ++count;
    }
    return count;
}

// The result is a view into the caller's buffer. An invalid sequence is not white space, so
// trimming stops there and keeps it.
std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t bad = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = sequence_length(text, begin, bad);
        if (length == 0 || !is_white_space(decode_at(text, begin, length)))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // UTF-8 has no marker for the end of a character, so step back over continuation bytes to
        // a possible start, never past what the first loop trimmed.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        std::size_t length = sequence_length(text, start, bad);
        // The sequence must fill the whole gap up to `end`. In "a", 20, 80 the space is valid with
        // length 1 but the gap is 2, so the stray 80 stops the trim instead of being dropped with
        // the space.
        if (length != end - start || !is_white_space(decode_at(text, start, length)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Every byte has a mapping, so this cannot fail and the result is valid UTF-8. Bytes below 0x80,
// control codes included, pass unchanged; 0x82 takes table entry 2, U+00E9, and becomes two bytes.
std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        if (byte < 0x80)
            out.push_back(static_cast<char>(byte));
        else
            append_utf8(out, kCp437High[byte - 0x80]);
    }
    return out;
}

}  // namespace kestova
