/*
 * Turns bytes into hexadecimal or base64 text and back, keeping no state between calls. The
 * encoders accept any bytes; the decoders return nullopt for a wrong length or a character outside
 * the alphabet, without a partial result. Empty input gives an empty string both ways.
 */
#include "util/encoding.h"

#include <array>
#include <cstdint>

namespace kestova {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes both letter cases, though hex_encode writes lower case; -1 marks any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reverse of the alphabet, built at compile time. Bytes outside it stay -1, '=' among them, so
// padding in a wrong place fails the lookup.
constexpr std::array<std::int8_t, 256> make_base64_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return table;
}

constexpr auto kBase64Values = make_base64_table();

}  // namespace

std::string hex_encode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // Read as unsigned: a negative char would shift to a negative index.
    for (unsigned char byte : bytes) {
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
    }
    return out;
}

std::optional<std::string> hex_decode(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_value(hex[i]);
        int low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>((high << 4) | low));
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                              static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(kBase64Alphabet[(group >> 6) & 63]);
        out.push_back(kBase64Alphabet[group & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One or two bytes left over fill the high end of a group and the low bits stay zero: "M"
    // (0x4D) gives "TQ==".
    if (rest > 0) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding counts in the last four characters alone: "TQ==TQ==" fails at its first '='.
        bool last = i + 4 == text.size();
        std::size_t padding = 0;
        // At most two '=' count as padding, so the second '=' of "T===" is looked up like a letter
        // and refused.
        if (last && text[i + 3] == '=')
            padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint32_t value = 0;
            if (k >= 4 - padding) {
                value = 0;
            } else {
                int decoded = kBase64Values[static_cast<unsigned char>(text[i + k])];
                if (decoded < 0)
                    return std::nullopt;
                value = static_cast<std::uint32_t>(decoded);
            }
            group = group << 6 | value;
        }
        // The padding tells how many of the three bytes are real: "TQ==" yields one, "TWE=" two.
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

}  // namespace kestova
