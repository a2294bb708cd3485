// One small inline SVG of a QR code, for every page that shows a text a phone should scan.
#pragma once

#include <string>
#include <string_view>

namespace text {

// The symbol of the text (the smallest version at medium error correction, raised to quartile or
// high when that still fits the same version) with a 4-module quiet zone; empty when the text
// does not fit a version-40 symbol. Pure and thread-safe.
std::string qr_code_svg(std::string_view text);

}  // namespace text
