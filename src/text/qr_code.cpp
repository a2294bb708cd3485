/*
 * Encodes a text as a QR symbol with libqrencode and draws it as one SVG path, a unit square for
 * each dark module. The first encoding fixes the version; later ones may only strengthen the error
 * correction.
 */
#include "text/qr_code.h"

#include <qrencode.h>

#include <fmt/core.h>

#include <memory>

namespace text {
namespace {

constexpr int kQuietZone = 4;

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using Code = std::unique_ptr<QRcode, FreeCode>;

// Version 0 lets the generator take the smallest version that fits.
Code encode(const std::string& text, int version, QRecLevel level) {
  if (text.empty()) {
    // The generator refuses an empty string; an input without data gives the empty symbol.
    QRinput* input = QRinput_new2(version, level);
    if (input == nullptr) return nullptr;
    Code code(QRcode_encodeInput(input));
    // The input object stays the caller's after encoding, so it is freed here whether or not a
    // code came back.
    QRinput_free(input);
    return code;
  }
  return Code(QRcode_encodeString(text.c_str(), version, level, QR_MODE_8, 1));
}

}  // namespace

std::string qr_code_svg(std::string_view text_view) {
  const std::string text(text_view);
  Code code = encode(text, 0, QR_ECLEVEL_M);
  if (!code) return {};
  // Strongest first, so the loop can stop at the first fit. The library treats the version as a
  // minimum and may return a larger symbol, hence the comparison below.
  for (const QRecLevel stronger : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
    Code raised = encode(text, code->version, stronger);
    if (raised && raised->version == code->version) {
      code = std::move(raised);
      break;
    }
  }
  const int size = code->width;
  const int full = size + 2 * kQuietZone;
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {0}" shape-rendering="crispEdges" role="img" )"
      R"(aria-label="QR code"><rect width="{0}" height="{0}" fill="#fff"/><path d=")",
      full);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      // The lowest bit of each module byte is its colour, 1 for dark; the other bits describe its
      // role.
      if (code->data[row * size + column] & 1) {
        svg += fmt::format("M{},{}h1v1h-1z", column + kQuietZone, row + kQuietZone);
      }
    }
  }
  svg += R"(" fill="#000"/></svg>)";
  return svg;
}

}  // namespace text
