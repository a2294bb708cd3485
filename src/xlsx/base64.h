// Base64 of file contents that travel inside JSON answers.
#pragma once

#include <string>
#include <string_view>

namespace xlsx {

// The standard alphabet of RFC 4648 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace xlsx
