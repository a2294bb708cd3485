/*
 * Fills buffers from OpenSSL's RAND_bytes and can return the bytes as hexadecimal text.
 */
#include "crypto/random.h"

#include <openssl/rand.h>

#include <climits>
#include <vector>

#include "base/strings.h"

namespace crypto {

bool fill_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // RAND_bytes takes its count as an int, so a larger request is filled in pieces of at most
    // INT_MAX bytes.
    const int chunk = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(p, chunk) != 1) return false;
    p += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

std::optional<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (!fill_random(raw.data(), raw.size())) return std::nullopt;
  return base::hex_lower(raw);
}

}  // namespace crypto
