// Password hashes of console accounts: Argon2id PHC strings.
#pragma once

#include <string>
#include <string_view>

#include "base/refusal.h"

namespace auth {

inline constexpr const char* kPasswordRule = "登入密碼至少 12 個字元，最多 128 bytes";

// Argon2 runs (hashes and verifications) that may work at once; the others wait for a turn. The
// working memory of a run is given back to the system when it ends.
inline constexpr int kPasswordChecksAtOnce = 4;

// Hashes a new password (taken unchanged) with Argon2id v19, m=19456 KiB, t=2, p=1, a fresh
// 16-byte salt and a 32-byte output. Refuses fewer than 12 characters or more than 128 bytes
// (invalid input); without secure random bytes or a working hash it is unavailable.
base::Outcome<std::string> hash_new_password(std::string_view password);

// Whether the password matches a stored PHC string of any Argon2 variant (argon2id, argon2i,
// argon2d); variant, version and parameters come from the string. Malformed strings never match.
bool verify_password(std::string_view password, const std::string& phc);

// Argon2id PHC string of a fixed decoy text, made once per process: logins to unknown accounts
// are checked against it so that they cost what a real check costs. Empty when no secure random
// salt could be had (then no password matches it, which is all an unknown account needs).
const std::string& unknown_account_hash();

}  // namespace auth
