/*
 * Verifies detached signatures with libsodium; the sizes are checked first because the library
 * gets bare pointers and reads fixed lengths from them.
 */
#include "crypto/ed25519.h"

#include <sodium.h>

namespace crypto {
namespace {

bool sodium_ready() {
  // sodium_init gives 1 when already initialised and -1 on failure; the first result is kept.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool ed25519_verify(std::string_view signature, std::string_view message, std::string_view public_key) {
  if (signature.size() != kEd25519SignatureBytes || public_key.size() != kEd25519KeyBytes) return false;
  if (!sodium_ready()) return false;
  return crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(), bytes(public_key)) == 0;
}

}  // namespace crypto
