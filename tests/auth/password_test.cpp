/*
 * Checks password hashing from both sides: strings made here are read by the Argon2 library, and
 * strings made by the library are read here. Further tests fix the length rule for passwords, the
 * form of login names, and the decoy hash that stands for accounts that do not exist. A burst of
 * parallel checks measures the memory of the whole process, so what ran before it matters to its
 * figures.
 */
#include "auth/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <regex>
#include <thread>
#include <vector>

#include "auth/accounts.h"
#include "support/resident_memory.h"

namespace {

TEST(Password, HashIsAnArgon2idPhcStringThatVerifies) {
  const std::string password = "correct horse battery";
  auto hash = auth::hash_new_password(password);
  ASSERT_TRUE(hash);
  // Base64 without padding carries 6 bits a character, so the 16-byte salt takes 22 characters and
  // the 32-byte hash 43. The parameters are exact: m counts KiB, so 19456 is 19 MiB for one run.
  EXPECT_TRUE(std::regex_match(*hash, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << *hash;
  EXPECT_EQ(argon2_verify(hash->c_str(), password.data(), password.size(), Argon2_id), ARGON2_OK);
  EXPECT_NE(*hash, auth::hash_new_password(password).value()) << "every hash has its own salt";
}

TEST(Password, LengthRuleCountsCharactersAndBytes) {
  std::string twelve_wide;
  // Each of these characters is 3 bytes in UTF-8, so the string has 12 characters and 36 bytes. It
  // meets the minimum, which counts characters, and stays within the maximum, which counts bytes.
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
      EXPECT_EQ(hash.error().text, "登入密碼至少 12 個字元，最多 128 bytes");
    }
  }
}

TEST(LoginName, IsTrimmedFoldedAndLimitedToItsCharacters) {
  EXPECT_EQ(auth::validate_login_name("  Admin.Boss+1@Example.com \t").value(), "admin.boss+1@example.com");
  EXPECT_EQ(auth::validate_login_name(std::string(80, 'a')).value(), std::string(80, 'a'));
  // One case for each rule: one character too long, a space inside (only the ends are trimmed),
  // empty, letters outside ASCII, and a sign that is not on the list. They share one message.
  for (std::string bad : {std::string(81, 'a'), std::string("two words"), std::string(""), std::string("名字"),
                          std::string("a#b")})
    EXPECT_EQ(auth::validate_login_name(bad).error().text,
              "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）")
        << bad;
}

}  // namespace

namespace {

TEST(Password, VerificationTakesVariantAndParametersFromTheStoredString) {
  const std::string pw = "another secret";
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // One pass over 64 KiB is far below the parameters of new hashes, so a verifier that used its
  // own settings instead of those in the string would fail all three variants.
  for (argon2_type type : {Argon2_i, Argon2_d, Argon2_id}) {
    std::string encoded(argon2_encodedlen(1, 64, 1, sizeof salt, 32, type), '\0');
    ASSERT_EQ(argon2_hash(1, 64, 1, pw.data(), pw.size(), salt, sizeof salt, nullptr, 32, encoded.data(),
                          encoded.size(), type, ARGON2_VERSION_13),
              ARGON2_OK);
    // argon2_encodedlen counts the closing zero byte, so the buffer is cut there. Otherwise the
    // zero would become part of the std::string.
    encoded.resize(encoded.find('\0'));
    EXPECT_TRUE(auth::verify_password(pw, encoded)) << encoded;
    EXPECT_FALSE(auth::verify_password("Another secret", encoded)) << encoded;
  }
  // Text that cannot be read as a hash is an ordinary "no match", whether empty, cut short or of
  // another scheme.
  EXPECT_FALSE(auth::verify_password(pw, ""));
  EXPECT_FALSE(auth::verify_password(pw, "$argon2id$garbage"));
  EXPECT_FALSE(auth::verify_password(pw, "$scrypt$x"));
}

TEST(UnknownAccountHash, IsOneArgon2idHashOfTheDecoyText) {
  const std::string& hash = auth::unknown_account_hash();
  // The same cost parameters as a new password hash, so checking against the decoy does as much
  // work as checking a real account.
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  const std::string decoy = "missing-user-decoy-value";
  EXPECT_EQ(argon2_verify(hash.c_str(), decoy.data(), decoy.size(), Argon2_id), ARGON2_OK);
  // The same address on both calls: the hash is computed once and kept, so a reference to it stays
  // usable.
  EXPECT_EQ(&auth::unknown_account_hash(), &hash);
}

}  // namespace

namespace {

TEST(Password, ABurstOfChecksCostsAFewRunsOfMemoryAndGivesItBack) {
  // Making the decoy is an Argon2 run of its own. Done later, its memory would count towards the
  // peak.
  const std::string& decoy = auth::unknown_account_hash();  // made before the measure starts
  ASSERT_FALSE(decoy.empty());
  const std::uint64_t before = testing_support::resident_bytes();
  ASSERT_TRUE(testing_support::reset_peak_resident());
  constexpr int kChecks = 32;
  std::vector<std::thread> threads;
  std::latch start(kChecks);
  std::atomic<int> matched{0};
  for (int i = 0; i < kChecks; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (auth::verify_password("missing-user-decoy-value", decoy)) ++matched;
    });
  for (auto& t : threads) t.join();
  // The limit on parallel runs makes checks wait and does not refuse them, so all 32 must match.
  EXPECT_EQ(matched.load(), kChecks);
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::uint64_t peak = testing_support::peak_resident_bytes();
  const std::uint64_t after = testing_support::resident_bytes();
  std::printf("before %llu MiB, peak %llu MiB, after %llu MiB\n", static_cast<unsigned long long>(before / kMiB),
              static_cast<unsigned long long>(peak / kMiB), static_cast<unsigned long long>(after / kMiB));
  // One run holds 19 MiB; 32 at once held 608 MiB and kept it.
  EXPECT_LT(peak, before + (auth::kPasswordChecksAtOnce * 19 + 48) * kMiB)
      << "before " << before / kMiB << " MiB, peak " << peak / kMiB << " MiB";
  // Written as a sum because the values are unsigned: if the process ends up smaller than it
  // began, after - before would wrap to a huge number.
  EXPECT_LT(after, before + 24 * kMiB) << "before " << before / kMiB << " MiB, after " << after / kMiB << " MiB";
}

TEST(Password, StoredStringsOfTheLibraryAndOursAgree) {
  // Our own hash verifies with the library's reader, and strings the library wrote verify with
  // ours: with and without the version part, and broken ones never.
  const std::string pw = "correct horse battery";
  auto ours = auth::hash_new_password(pw);
  ASSERT_TRUE(ours);
  EXPECT_EQ(argon2_verify(ours->c_str(), pw.data(), pw.size(), Argon2_id), ARGON2_OK);
  const unsigned char salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  std::string lib(argon2_encodedlen(2, 256, 1, sizeof salt, 32, Argon2_id), '\0');
  ASSERT_EQ(argon2id_hash_encoded(2, 256, 1, pw.data(), pw.size(), salt, sizeof salt, 32, lib.data(), lib.size()),
            ARGON2_OK);
  lib.resize(lib.find('\0'));
  EXPECT_TRUE(auth::verify_password(pw, lib)) << lib;
  std::string old(argon2_encodedlen(2, 256, 1, sizeof salt, 32, Argon2_i), '\0');
  ASSERT_EQ(argon2_hash(2, 256, 1, pw.data(), pw.size(), salt, sizeof salt, nullptr, 32, old.data(), old.size(),
                        Argon2_i, ARGON2_VERSION_10),
            ARGON2_OK);
  old.resize(old.find('\0'));
  EXPECT_TRUE(auth::verify_password(pw, old)) << old;
  // Joins "$argon2i$" to everything from "m=" on, which drops the version part. A string without
  // one means version 1.0, so the hash had to be made with ARGON2_VERSION_10; one of version 1.3
  // would no longer match.
  const std::string no_version = std::string("$argon2i$") + old.substr(old.find("$m=") + 1);
  EXPECT_TRUE(auth::verify_password(pw, no_version)) << no_version;

  // The last "$" stands before the hash. The cases built from it add a separator, drop the hash or
  // keep 20 of its 43 characters; the others add padding, spoil one parameter each, or leave salt
  // and hash empty.
  const std::size_t last = lib.rfind('$');
  for (const std::string& broken :
       {lib + "$", lib.substr(0, last), lib.substr(0, last) + "$" + lib.substr(last + 1, 20), lib + "=",
        std::string(lib).replace(lib.find("v=19"), 4, "v=20"), std::string(lib).replace(lib.find("t=2"), 3, "t=x"),
        std::string(lib).replace(lib.find("p=1"), 3, "p=0"), std::string("$argon2id$v=19$m=256,t=2,p=1$$")})
    EXPECT_FALSE(auth::verify_password(pw, broken)) << broken;
}

}  // namespace
