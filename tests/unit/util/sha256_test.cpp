/*
 * Checks the SHA-256 code against known digests, both in one call and fed in pieces through
 * update, and checks that is_sha256_hex accepts just the 64-digit lower-case form that sha256_hex
 * writes.
 */
#include "util/sha256.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;
    // The two pieces make 56 bytes. With the marker byte and the 8-byte length that is 65, so the
    // padding spills into a second 64-byte block.
    pieces.update("abcdbcdecdefdefgefghfghighij");
    pieces.update(std::string_view("hijkijkljklmklmnlmnomnopnopq"));
    EXPECT_EQ(pieces.finish_hex(),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, RecognisesOnlyLowerCaseDigests) {
    std::string good = sha256_hex("x");
    EXPECT_TRUE(is_sha256_hex(good));
    std::string upper = good;
    // Both copies get the same letter in the same place, so case is their one difference, even if
    // the digest began with a digit.
    upper[0] = 'A';
    good[0] = 'a';
    EXPECT_TRUE(is_sha256_hex(good));
    EXPECT_FALSE(is_sha256_hex(upper));
    EXPECT_FALSE(is_sha256_hex(good.substr(1)));
    EXPECT_FALSE(is_sha256_hex(good + "0"));
}

}  // namespace
}  // namespace kestova
