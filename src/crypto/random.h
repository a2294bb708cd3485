// Bytes from the operating system's secure random source: salts, tokens, codes and one-time
// passwords all come from here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace crypto {

// Fills the buffer; false when the random source failed (the buffer is then unusable).
bool fill_random(void* out, std::size_t size);

// `bytes` random bytes as lower-case hexadecimal digits, two per byte, first byte first; none
// when the random source failed.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace crypto
