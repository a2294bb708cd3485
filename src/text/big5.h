// Big5 as the WHATWG Encoding Standard defines it, the one converter every module uses for the
// card machines' name fields and the older software's files. Texts inside the program are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

using Big5Bytes = std::vector<std::uint8_t>;

// Encodes UTF-8 text as Big5. A character Big5 cannot hold becomes a decimal numeric character
// reference ("&#NNNN;", ASCII). Malformed UTF-8 in the input counts as U+FFFD.
Big5Bytes big5_encode(std::string_view utf8);

// As big5_encode, but each character Big5 cannot hold becomes one "?" and is counted: the form
// of files whose readers take no character references.
struct Big5Replaced {
  Big5Bytes bytes;
  std::size_t replaced = 0;
};
Big5Replaced big5_encode_replacing(std::string_view utf8);

// Decodes Big5 bytes to UTF-8. A leading byte order mark selects UTF-8 (EF BB BF), UTF-16BE
// (FE FF) or UTF-16LE (FF FE) instead and is dropped. Malformed bytes become U+FFFD.
std::string big5_decode(const std::uint8_t* bytes, std::size_t size);
inline std::string big5_decode(const Big5Bytes& bytes) { return big5_decode(bytes.data(), bytes.size()); }

// Decodes UTF-16LE units to UTF-8 (no byte order mark expected); unpaired surrogates and a last
// odd byte become U+FFFD.
std::string utf16le_decode(const std::uint8_t* bytes, std::size_t size);

}  // namespace text
