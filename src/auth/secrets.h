// One-time secrets of the console: session and reset tokens, one-time passwords, mailed codes,
// and the constant-time comparison of tokens.
#pragma once

#include <string>
#include <string_view>

#include "base/refusal.h"

namespace auth {

inline constexpr std::string_view kNoSecureRandom = "無法取得安全亂數";

// 32 random bytes as 64 lower-case hexadecimal digits, or kNoSecureRandom.
base::Outcome<std::string> secure_random_token();

// 14 characters from 57 that cannot be mistaken for one another (no I, O, l, 0, 1), or
// kNoSecureRandom.
base::Outcome<std::string> temporary_password();

// Six decimal digits with leading zeros, drawn without bias, or kNoSecureRandom.
base::Outcome<std::string> random_six_digit_code();

// Byte equality decided on the SHA-256 digests of both texts, without an early exit or a
// length shortcut.
bool tokens_equal(std::string_view expected, std::string_view given);

// SHA-256 (32 raw bytes) of `first`, ":" and `second`: how a mailed code is stored with its token.
std::string sha256_of_pair(std::string_view first, std::string_view second);

}  // namespace auth
