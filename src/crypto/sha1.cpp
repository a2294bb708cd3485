/*
 * Hashes in a single OpenSSL call and returns the raw digest, or an empty string if that call
 * fails.
 */
#include "crypto/sha1.h"

#include <openssl/evp.h>

namespace crypto {

std::string sha1_bytes(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace crypto
