// Ed25519 signature verification in the strict form: besides the signature equation, a public
// key or R point of small order and a non-canonical S are refused, so no signature can be made
// that holds for every message. The one verifier of everything the centre signs.
#pragma once

#include <cstddef>
#include <string_view>

namespace crypto {

inline constexpr std::size_t kEd25519KeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// True only when `public_key` is 32 bytes of a valid point that is not of small order,
// `signature` is 64 bytes and it signs exactly `message`.
bool ed25519_verify(std::string_view signature, std::string_view message, std::string_view public_key);

}  // namespace crypto
