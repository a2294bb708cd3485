// Values fixed when the program is built: where the central cloud service is, the keys that
// prove what the centre signed, and the origin of its back-office. A build without values of
// its own carries the development key pair, whose private half exists only in the tests.
#pragma once

#include <string_view>

namespace cloud {

// The production base URL: an https origin without a trailing "/".
std::string_view production_base_url();

// The central service's Ed25519 public key as 64 hexadecimal digits.
std::string_view central_public_key_text();

// The Ed25519 public key that signs update and connector manifests, as 64 hexadecimal digits.
std::string_view update_signing_key_text();

// The development public key, as 64 hexadecimal digits.
std::string_view development_key_text();

// The origin of the central back-office web site that starts remote-support sessions.
std::string_view central_backoffice_origin();

}  // namespace cloud
