#include "crypto/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/strings.h"

namespace crypto {
namespace {

// The digest's implementation looked up once, and a context per thread used again: the one-call
// form looks both up and makes a context on every call, several times the hashing itself for the
// short texts a pass over everybody's card-machine records digests by the million.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct ThreadContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~ThreadContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Sha256Digest sha256(std::string_view data) {
  Sha256Digest out{};
  thread_local ThreadContext thread;
  const EVP_MD* md = sha256_md();
  unsigned int n = 0;
  if (md && thread.ctx && EVP_DigestInit_ex2(thread.ctx, md, nullptr) == 1 &&
      EVP_DigestUpdate(thread.ctx, data.data(), data.size()) == 1 && EVP_DigestFinal_ex(thread.ctx, out.data(), &n) == 1)
    return out;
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
