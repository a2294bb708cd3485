#include "cloud/central_signing.h"
#include "cloud/cloud_build.h"
#include "update/update.h"

namespace update {

std::vector<std::string> trusted_update_keys() {
  // A key text that does not decode to 32 bytes trusts nothing rather than something wrong.
  auto key = cloud::decode_hex(cloud::update_signing_key_text());
  if (!key || key->size() != 32) return {};
  return {std::move(*key)};
}

std::optional<std::string> development_update_key() { return cloud::decode_hex(cloud::development_key_text()); }

}  // namespace update
