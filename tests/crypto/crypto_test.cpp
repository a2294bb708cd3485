/*
 * Holds SHA-256 to the well-known digest of "abc" and random_hex to its length and alphabet.
 */
#include <gtest/gtest.h>

#include <regex>

#include "crypto/random.h"
#include "crypto/sha256.h"

namespace {

TEST(Sha256, KnownDigestInRawAndHexForms) {
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string raw = crypto::sha256_bytes("abc");
  ASSERT_EQ(raw.size(), 32u);
  // Where char is signed, 0xba would read back as a negative number and compare unequal without
  // the cast.
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0xba);
  EXPECT_EQ(static_cast<unsigned char>(raw[31]), 0xad);
}

TEST(Random, HexTextHasTwoLowerCaseDigitsPerByteAndDiffers) {
  auto a = crypto::random_hex(32), b = crypto::random_hex(32);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}"))) << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace
