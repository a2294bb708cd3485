// Base64 of file contents that travel inside JSON bodies and answers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace xlsx {

inline constexpr std::string_view kBadBase64Text = "檔案內容編碼無效";

// The standard alphabet of RFC 4648 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

// Accepts both alphabets (also mixed), any line breaks and spaces, with or without padding; a
// character outside both alphabets or a one-character tail is refused.
std::expected<std::string, std::string> decode_base64_lenient(std::string_view text);

}  // namespace xlsx
