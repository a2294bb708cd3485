/*
 * Checks the chain by which a signed text from the central server is accepted: hex decoding,
 * strict Ed25519 verification, parsing of the public key, and the token check that joins them. A
 * token is the payload in hex, a full stop and the signature in hex, and the signature also covers
 * a domain line that is not sent. Tokens are made by central_token and checked against the
 * development key, whose private half the tests hold. The refusal tests start from a valid token
 * or signature and change one thing at a time, or build one around the identity point.
 */
#include "cloud/central_signing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>

#include "cloud/cloud_build.h"
#include "crypto/ed25519.h"
#include "support/development_key.h"
#include "support/fake_cloud.h"

namespace {

using testing_support::central_token;
using testing_support::to_hex;

// Dereferences the decoded result without looking, so it is for well-formed constants only;
// malformed text goes to decode_hex directly.
std::string bytes_of(std::string_view hex) { return *cloud::decode_hex(hex); }

cloud::CentralKey key_of(std::string_view hex) { return *cloud::central_public_key_from(hex); }

constexpr std::string_view kDomain = cloud::kSupportDomainLine;

TEST(DecodeHex, EvenCountOfHexDigitsInAnyCase) {
  // Empty text is a valid decoding to nothing and not a failure, which lets a token carry an empty
  // payload.
  EXPECT_EQ(cloud::decode_hex(""), std::string());
  // The length is passed because the string starts with a zero byte and would otherwise end there.
  EXPECT_EQ(cloud::decode_hex("00ff7A"), std::string("\x00\xff\x7a", 3));
  EXPECT_EQ(cloud::decode_hex("aBcD"), cloud::decode_hex("ABCD"));
  EXPECT_EQ(cloud::decode_hex("abcd"), cloud::decode_hex("ABCD"));
  for (std::string_view bad : {"a", "abc", "0g", "0x12", " 12", "12 "}) EXPECT_FALSE(cloud::decode_hex(bad)) << bad;
}

TEST(Ed25519, Rfc8032VectorsAndStrictRefusals) {
  struct Vector {
    const char *key, *message, *signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    const std::string key = bytes_of(v.key), message = bytes_of(v.message), signature = bytes_of(v.signature);
    EXPECT_TRUE(crypto::ed25519_verify(signature, message, key)) << v.key;
    EXPECT_FALSE(crypto::ed25519_verify(signature, message + "x", key)) << v.key;
    std::string flipped = signature;
    // Byte 10 lies in R, the first half of the signature, and a single changed bit is enough for a
    // refusal.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(crypto::ed25519_verify(flipped, message, key)) << v.key;
  }

  // S + L, the group order, satisfies the equation of a verifier that reduces S first.
  const Vector& v = vectors[0];
  std::string signature = bytes_of(v.signature);
  const std::string order = bytes_of("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds the order to S, the second half of the signature, byte by byte from the lowest, as
  // Ed25519 stores numbers little-endian. S is below the order, so the sum stays below twice the
  // order and no carry is lost after byte 31.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    signature[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  EXPECT_FALSE(crypto::ed25519_verify(signature, bytes_of(v.message), bytes_of(v.key)));

  // The identity as key and as R with S = 0: the plain equation holds for any message.
  const std::string identity = bytes_of("0100000000000000000000000000000000000000000000000000000000000000");
  // With S = 0 and both R and the key the identity, each side of the equation is the identity
  // whatever the message hashes to. Refusal therefore has to come from checking the points
  // themselves.
  EXPECT_FALSE(crypto::ed25519_verify(identity + std::string(32, '\0'), "any message", identity));
  // A small-order R with an honest key.
  EXPECT_FALSE(crypto::ed25519_verify(identity + std::string(32, '\0'), "", bytes_of(v.key)));
  // A key of 31 bytes must be refused by its length.
  EXPECT_FALSE(crypto::ed25519_verify(bytes_of(v.signature), "", bytes_of(v.key).substr(1)));
}

TEST(CentralKey, TheBuiltInKeyAndBrokenKeyTexts) {
  ASSERT_TRUE(cloud::central_public_key());
  EXPECT_EQ(to_hex(std::string(reinterpret_cast<const char*>(cloud::central_public_key()->data()), 32)),
            cloud::central_public_key_text());
  const std::string zeros(64, '0');
  // Empty, one byte, non-hex at the right length, 63 digits, and 33 bytes: a key is exactly 64 hex
  // digits, and each departure gives the same text.
  for (const std::string& bad : {std::string(), std::string("00"), "zz" + zeros.substr(2), zeros.substr(1), zeros + "aa"}) {
    auto key = cloud::central_public_key_from(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().text, "中央伺服器公鑰設定錯誤");
  }
}

TEST(CentralKey, TheTestsHoldThePrivateHalfOfTheDevelopmentKey) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const std::string seed = bytes_of(testing_support::kDevelopmentSeedHex);
  unsigned char pk[32], sk[64];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  // If the seed and the built-in development key drifted apart, the token tests below would fail
  // for a reason unrelated to the token check; this test names the cause.
  EXPECT_EQ(to_hex(std::string(reinterpret_cast<const char*>(pk), 32)), cloud::development_key_text());
}

TEST(CentralToken, ValidTokensGiveTheirPayload) {
  const auto key = key_of(cloud::development_key_text());
  const std::string payload = R"({"ticket":"t-1"})";
  const std::string token = central_token(kDomain, payload);
  EXPECT_EQ(cloud::verify_central_token(token, kDomain, 4096, key), payload);

  const std::string empty = central_token(kDomain, "");
  // With no payload the token begins at its full stop, so an empty first part must not be taken
  // for a malformed token.
  ASSERT_TRUE(empty.starts_with("."));
  EXPECT_EQ(cloud::verify_central_token(empty, kDomain, 4096, key), "");

  std::string mixed = token;
  // Raises every third character. The full stop is unaffected by toupper, and the signature covers
  // the decoded bytes, so the case of the digits does not matter.
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  EXPECT_EQ(cloud::verify_central_token(mixed, kDomain, 4096, key), payload);

  // The limit counts the whole token and is inclusive; the first refusal below uses one byte less.
  EXPECT_EQ(cloud::verify_central_token(token, kDomain, token.size(), key), payload) << "a token at the limit";
}

TEST(CentralToken, EveryRefusalCarriesOneText) {
  const auto key = key_of(cloud::development_key_text());
  const std::string payload = "payload";
  const std::string token = central_token(kDomain, payload);
  const std::size_t stop = token.find('.');
  const std::string payload_hex = token.substr(0, stop), signature_hex = token.substr(stop + 1);
  std::string dotted = token;
  // Overwrites a signature character, so the length stays right and only the second full stop is
  // wrong.
  dotted[stop + 20] = '.';
  std::string not_hex = token;
  not_hex[stop + 5] = 'g';
  struct Case {
    const char* what;
    std::string token;
    std::size_t limit = 4096;
    std::string_view domain = kDomain;
  };
  // A signature is 64 bytes, hence 128 digits, and 127 and 129 bracket that. The last two rows
  // leave the token intact and change the domain line, even by just its line feed, which breaks
  // the signature.
  const Case cases[] = {
      {"one byte over the limit", token, token.size() - 1},
      {"no full stop", payload_hex + signature_hex},
      {"a second full stop", dotted},
      {"a second full stop after", token + ".00"},
      {"127 signature characters", token.substr(0, token.size() - 1)},
      {"129 signature characters", token + "0"},
      {"non-hex signature", not_hex},
      {"odd payload", payload_hex.substr(1) + "." + signature_hex},
      {"non-hex payload", "zz" + payload_hex.substr(2) + "." + signature_hex},
      {"another payload", to_hex("payloae") + "." + signature_hex},
      {"another domain line", token, 4096, "Orvi-Access-update-v1\n"},
      {"no line feed in the domain", token, 4096, "Orvi-Access-support-v1"},
  };
  for (const auto& c : cases) {
    auto r = cloud::verify_central_token(c.token, c.domain, c.limit, key);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, "中央簽章無效") << c.what;
  }

  // The identity as key, and R = identity with S = 0, over any payload.
  const auto identity = key_of("0100000000000000000000000000000000000000000000000000000000000000");
  // 01 followed by 126 zeros makes 128 digits: R is the identity and S is 0.
  const std::string forged = to_hex("anything") + ".01" + std::string(126, '0');
  auto r = cloud::verify_central_token(forged, kDomain, 4096, identity);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "中央簽章無效");
  // A well-formed key that did not sign the token.
  const auto another = key_of("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_FALSE(cloud::verify_central_token(token, kDomain, 4096, another));
}

}  // namespace
