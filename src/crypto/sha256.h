// SHA-256, the one digest of stored tokens, codes and snapshot fingerprints.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace crypto {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view data);

// The digest as 32 raw bytes (the form kept in BLOB columns).
std::string sha256_bytes(std::string_view data);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// Its first 12 bytes as 24 lower-case hexadecimal digits: the fingerprint of content written to
// card machines.
inline constexpr std::size_t kShortDigestBytes = 12;
std::string sha256_short_hex(std::string_view data);

}  // namespace crypto
