#include "auth/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <regex>

#include "auth/accounts.h"

namespace {

TEST(Password, HashIsAnArgon2idPhcStringThatVerifies) {
  const std::string password = "correct horse battery";
  auto hash = auth::hash_new_password(password);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(std::regex_match(*hash, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << *hash;
  EXPECT_EQ(argon2_verify(hash->c_str(), password.data(), password.size(), Argon2_id), ARGON2_OK);
  EXPECT_NE(*hash, auth::hash_new_password(password).value()) << "every hash has its own salt";
}

TEST(Password, LengthRuleCountsCharactersAndBytes) {
  std::string twelve_wide;
  for (int i = 0; i < 12; ++i) twelve_wide += "密";
  struct Case {
    std::string password;
    bool accepted;
  } cases[] = {
      {std::string(11, 'a'), false}, {std::string(12, 'a'), true}, {twelve_wide, true},
      {std::string(128, 'a'), true}, {std::string(129, 'a'), false}, {"", false},
  };
  for (const auto& c : cases) {
    auto hash = auth::hash_new_password(c.password);
    EXPECT_EQ(hash.has_value(), c.accepted) << c.password.size();
    if (!c.accepted) {
      EXPECT_EQ(hash.error(), "登入密碼至少 12 個字元，最多 128 bytes");
    }
  }
}

TEST(LoginName, IsTrimmedFoldedAndLimitedToItsCharacters) {
  EXPECT_EQ(auth::validate_login_name("  Admin.Boss+1@Example.com \t").value(), "admin.boss+1@example.com");
  EXPECT_EQ(auth::validate_login_name(std::string(80, 'a')).value(), std::string(80, 'a'));
  for (std::string bad : {std::string(81, 'a'), std::string("two words"), std::string(""), std::string("名字"),
                          std::string("a#b")})
    EXPECT_EQ(auth::validate_login_name(bad).error(),
              "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）")
        << bad;
}

}  // namespace

namespace {

TEST(Password, VerificationTakesVariantAndParametersFromTheStoredString) {
  const std::string pw = "another secret";
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (argon2_type type : {Argon2_i, Argon2_d, Argon2_id}) {
    std::string encoded(argon2_encodedlen(1, 64, 1, sizeof salt, 32, type), '\0');
    ASSERT_EQ(argon2_hash(1, 64, 1, pw.data(), pw.size(), salt, sizeof salt, nullptr, 32, encoded.data(),
                          encoded.size(), type, ARGON2_VERSION_13),
              ARGON2_OK);
    encoded.resize(encoded.find('\0'));
    EXPECT_TRUE(auth::verify_password(pw, encoded)) << encoded;
    EXPECT_FALSE(auth::verify_password("Another secret", encoded)) << encoded;
  }
  EXPECT_FALSE(auth::verify_password(pw, ""));
  EXPECT_FALSE(auth::verify_password(pw, "$argon2id$garbage"));
  EXPECT_FALSE(auth::verify_password(pw, "$scrypt$x"));
}

TEST(UnknownAccountHash, IsOneArgon2idHashOfTheDecoyText) {
  const std::string& hash = auth::unknown_account_hash();
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  const std::string decoy = "missing-user-decoy-value";
  EXPECT_EQ(argon2_verify(hash.c_str(), decoy.data(), decoy.size(), Argon2_id), ARGON2_OK);
  EXPECT_EQ(&auth::unknown_account_hash(), &hash);
}

}  // namespace
