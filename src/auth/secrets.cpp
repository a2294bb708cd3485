/*
 * Draws tokens, passwords and codes from the crypto random source and hashes or compares them.
 * When the source fails, the three generators return a refusal instead of a weaker value.
 */
#include "auth/secrets.h"

#include <array>
#include <cstdint>

#include "crypto/random.h"
#include "crypto/sha256.h"

namespace auth {
namespace {

constexpr std::string_view kPasswordAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
static_assert(kPasswordAlphabet.size() == 57);
constexpr std::size_t kPasswordLength = 14;

}  // namespace

base::Outcome<std::string> secure_random_token() {
  auto hex = crypto::random_hex(32);
  if (!hex) return base::refuse(base::RefusalKind::unavailable, kNoSecureRandom);
  return std::move(*hex);
}

base::Outcome<std::string> temporary_password() {
  std::array<unsigned char, kPasswordLength> raw{};
  if (!crypto::fill_random(raw.data(), raw.size()))
    return base::refuse(base::RefusalKind::unavailable, kNoSecureRandom);
  std::string out;
  for (unsigned char b : raw) out += kPasswordAlphabet[b % kPasswordAlphabet.size()];
  return out;
}

base::Outcome<std::string> random_six_digit_code() {
  // Draws above 4293999999 are thrown away and repeated. The 4294000000 values that remain are
  // 4294 full rounds of a million, so each code is equally likely.
  std::uint32_t v = 0;
  do {
    if (!crypto::fill_random(&v, sizeof v)) return base::refuse(base::RefusalKind::unavailable, kNoSecureRandom);
  } while (v > 4293999999u);  // the largest multiple of a million below 2^32, minus one
  std::string code = std::to_string(v % 1000000u);
  // The remainder has at most six digits, so the padding length cannot go below zero: 42 gets four
  // zeros and becomes 000042.
  return std::string(6 - code.size(), '0') + code;
}

bool tokens_equal(std::string_view expected, std::string_view given) {
  const auto a = crypto::sha256(expected);
  const auto b = crypto::sha256(given);
  unsigned char diff = 0;
  // Differences pile up over all the digest bytes, so the loop runs equally long wherever they
  // lie.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string sha256_of_pair(std::string_view first, std::string_view second) {
  std::string text;
  text.reserve(first.size() + 1 + second.size());
  text.append(first).append(":").append(second);
  return crypto::sha256_bytes(text);
}

}  // namespace auth
