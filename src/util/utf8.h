#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestova {

bool is_valid_utf8(std::string_view bytes);
// Every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The code points of `bytes`, every invalid sequence as U+FFFD.
std::u32string utf8_code_points(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
// At most `max_chars` Unicode characters (input assumed valid UTF-8).
std::string utf8_take_chars(std::string_view text, std::size_t max_chars);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_cut_bytes(std::string_view text, std::size_t max_bytes);
std::size_t utf8_char_count(std::string_view text);
// Trims Unicode White_Space characters from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
// Code page 437 bytes to UTF-8 (zip member names).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace kestova
