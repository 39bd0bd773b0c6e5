/*
 * Covers the UTF-8 helpers: validation, lossy decoding, counting and cutting by character or by
 * byte budget, trimming Unicode white space, and converting CP437 text. The inputs are spelled as
 * raw byte escapes, so the expected results show exactly where characters begin and end.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xef\xbf\xbd";

TEST(Utf8, ValidityAndLossyDecoding) {
    // A valid but unfinished start of a character becomes one replacement, while bytes that cannot
    // belong together are replaced one by one. After \xed only 80 to 9f may follow, so
    // \xed\xa0\x80 gives three, whereas \xe2\x82 gives one.
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", true, "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"a\xff"
         "b",
         false, "a" + kFffd + "b"},
        {"\xc0\xaf", false, kFffd + kFffd},                          // overlong
        {"\xed\xa0\x80", false, kFffd + kFffd + kFffd},              // surrogate
        {"\xf4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xe2\x82", false, kFffd},                                  // cut short: one replacement
        {"\xe2\x82"
         "a",
         false, kFffd + "a"},
        {"\xf0\x9f\x98", false, kFffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    }
}

TEST(Utf8, CountsAndTakesCharactersNotBytes) {
    std::string persian;
    for (int i = 0; i < 40; ++i)
        persian += "\xd8\xb3";  // 40 letters, 80 bytes
    EXPECT_EQ(persian.size(), 80u);
    EXPECT_EQ(utf8_char_count(persian), 40u);
    // Asking for more characters than there are returns the whole text.
    EXPECT_EQ(utf8_take_chars(persian, 60), persian);
    EXPECT_EQ(utf8_take_chars(persian, 3), "\xd8\xb3\xd8\xb3\xd8\xb3");
    // The four-byte emoji counts as one character, so three characters take six bytes and leave
    // the c behind.
    EXPECT_EQ(utf8_take_chars("ab\xf0\x9f\x98\x80"
                              "c",
                              3),
              "ab\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8_take_chars("abc", 0), "");
}

TEST(Utf8, CutsBytesOnACharacterBoundary) {
    // Characters end at bytes 1, 3 and 7. A limit inside one drops it whole: 2 falls back to 1
    // byte and 6 falls back to 3.
    std::string text = "a\xd8\xb3\xf0\x9f\x98\x80";  // 1 + 2 + 4 bytes
    struct Case {
        std::size_t max;
        std::string expected;
    } cases[] = {{0, ""},          {1, "a"},  {2, "a"},  {3, "a\xd8\xb3"},
                 {6, "a\xd8\xb3"}, {7, text}, {99, text}};
    for (const auto& c : cases)
        EXPECT_EQ(utf8_cut_bytes(text, c.max), c.expected) << c.max;
}

TEST(Utf8, TrimsEveryUnicodeWhiteSpace) {
    // In order: U+00A0, U+3000, U+0085, U+2009 and U+2028, which take two or three bytes, so
    // trimming has to work on whole characters.
    const std::string nbsp = "\xc2\xa0", ideographic = "\xe3\x80\x80", nel = "\xc2\x85",
                      thin = "\xe2\x80\x89", line_sep = "\xe2\x80\xa8";
    EXPECT_EQ(trim_unicode_whitespace(nbsp + " \t\n" + ideographic + "x y" + nel + thin + line_sep +
                                      "\r"),
              "x y");
    EXPECT_EQ(trim_unicode_whitespace(ideographic + nbsp), "");
    // Zero-width space and the Persian zero-width non-joiner are not White_Space.
    EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x8bx\xe2\x80\x8c"), "\xe2\x80\x8bx\xe2\x80\x8c");
    // A stray invalid byte is not white space. It stops the trimming and is kept as it is, not
    // replaced.
    EXPECT_EQ(trim_unicode_whitespace(" \xff "), "\xff");
}

TEST(Utf8, Cp437MapsHighBytesAndKeepsAscii) {
    EXPECT_EQ(cp437_to_utf8("a/B.txt"), "a/B.txt");
    // One input byte becomes one character of two or three UTF-8 bytes: \x80 gives U+00C7, \x9e
    // gives U+20A7 and \xff gives the no-break space.
    EXPECT_EQ(cp437_to_utf8("\x80\x81\x9e\xb0\xe1\xe3\xfb\xff"),
              "\xc3\x87\xc3\xbc\xe2\x82\xa7\xe2\x96\x91\xc3\x9f\xcf\x80\xe2\x88\x9a\xc2\xa0");
}

}  // namespace
}  // namespace kestova
