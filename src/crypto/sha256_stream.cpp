/*
 * Wraps one OpenSSL digest context: the constructor starts it, add feeds it and finish closes it.
 * finish_hex goes through finish, so only the first call to either one gives the digest.
 */
#include "crypto/sha256_stream.h"

#include <openssl/evp.h>

#include "base/strings.h"

namespace crypto {

struct Sha256Stream::State {
  EVP_MD_CTX* ctx = nullptr;
  bool done = false;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(state_->ctx); }

void Sha256Stream::add(std::string_view bytes) {
  if (state_->done || bytes.empty()) return;
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest out{};
  // A second call gets 32 zero bytes, not the digest again.
  if (state_->done) return out;
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx, out.data(), &n);
  state_->done = true;
  return out;
}

std::string Sha256Stream::finish_hex() { return base::hex_lower(finish()); }

}  // namespace crypto
