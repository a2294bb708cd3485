#include "crypto/sha256.h"

#include <openssl/sha.h>

#include "base/strings.h"

namespace crypto {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

std::string sha256_bytes(std::string_view data) {
  const Sha256Digest d = sha256(data);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string sha256_hex(std::string_view data) { return base::hex_lower(sha256(data)); }

std::string sha256_short_hex(std::string_view data) {
  const Sha256Digest d = sha256(data);
  return base::hex_lower(std::span<const std::uint8_t>(d.data(), kShortDigestBytes));
}

}  // namespace crypto
