/*
 * Pins the hex and base64 codecs in both directions. Known bytes must survive encoding followed by
 * decoding, and malformed text must give a result that tests false, which keeps a refusal apart
 * from a successful empty string.
 */
#include "util/encoding.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Hex, RoundTripsEveryByteInLowerCase) {
    std::string all;
    // An int counter is needed here: a char cannot hold 256, so the loop would not end.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    std::string hex = hex_encode(all);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
    EXPECT_EQ(hex_decode(hex), all);
    // Decoding takes upper and mixed case, although encoding writes lower case.
    EXPECT_EQ(hex_decode("ABcd"), std::string("\xab\xcd"));
}

TEST(Hex, RefusesOddLengthAndNonDigits) {
    for (const char* bad : {"abc", "0g", "zz", " 0"})
        EXPECT_FALSE(hex_decode(bad)) << bad;
    // Zero digits is an even length, so this is a success holding no bytes.
    EXPECT_EQ(hex_decode(""), std::string());
}

TEST(Base64, KnownVectorsRoundTrip) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.encoded);
        EXPECT_EQ(base64_decode(c.encoded), std::string(c.plain)) << c.encoded;
    }
}

TEST(Base64, RefusesMalformedText) {
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v=g==", "Zg==Zg==", "Zm9*", "Zm 9", "=Zm9"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace kestova
