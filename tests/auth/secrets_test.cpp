/*
 * Checks the secret helpers by shape and by exact answer: random tokens, passwords and codes must
 * fit their length and alphabet, while comparison and pair hashing are held to fixed results.
 */
#include "auth/secrets.h"

#include <gtest/gtest.h>

#include <regex>

#include "crypto/sha256.h"

namespace {

TEST(Secrets, TokensAreFreshLowerCaseHex) {
  auto a = auth::secure_random_token(), b = auth::secure_random_token();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(*a, *b);
}

TEST(Secrets, OneTimePasswordsAvoidLookAlikeCharacters) {
  // One password could lack the look-alikes by luck, so many are drawn.
  for (int i = 0; i < 200; ++i) {
    auto p = auth::temporary_password();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 14u);
    EXPECT_EQ(p->find_first_of("IOl01"), std::string::npos) << *p;
    // This pattern alone still admits I, O and l; the check above rules them out.
    EXPECT_TRUE(std::regex_match(*p, std::regex("[A-Za-z2-9]{14}"))) << *p;
  }
}

TEST(Secrets, SixDigitCodesKeepLeadingZeros) {
  for (int i = 0; i < 50; ++i) {
    auto c = auth::random_six_digit_code();
    ASSERT_TRUE(c);
    // Matching text, not a number, is what catches 000042 shortened to 42.
    EXPECT_TRUE(std::regex_match(*c, std::regex("[0-9]{6}"))) << *c;
  }
}

TEST(Secrets, TokenComparisonIsExactWhateverTheLengths) {
  EXPECT_TRUE(auth::tokens_equal("", ""));
  EXPECT_FALSE(auth::tokens_equal("", "x"));
  EXPECT_FALSE(auth::tokens_equal("abc", "abcd"));
  EXPECT_FALSE(auth::tokens_equal("abc", "abC"));
  EXPECT_TRUE(auth::tokens_equal("abc", "abc"));
}

TEST(Secrets, PairDigestJoinsWithAColon) {
  EXPECT_EQ(auth::sha256_of_pair("tok", "123456"), crypto::sha256_bytes("tok:123456"));
}

}  // namespace
