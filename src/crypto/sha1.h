// SHA-1, kept only for the WebSocket accept key, which the protocol fixes to it.
#pragma once

#include <string>
#include <string_view>

namespace crypto {

// The 20 raw digest bytes.
std::string sha1_bytes(std::string_view data);

}  // namespace crypto
