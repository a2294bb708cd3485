// SHA-256 fed piece by piece, for digests over sources too large to hold at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "crypto/sha256.h"

namespace crypto {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void add(std::string_view bytes);
  // Ends the stream; later calls to add are ignored.
  Sha256Digest finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace crypto
