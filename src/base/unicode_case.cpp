/*
 * Lower-cases text one code point at a time: decode_at reads a sequence, kLowerRows supplies its
 * mapping and encode writes the result. Where no valid sequence starts, one byte is copied and
 * reading resumes at the next. The table is searched by halving, so its rows must stay in
 * ascending order of `code`.
 */
#include "base/unicode_case.h"

#include <algorithm>
#include <iterator>

namespace base {
namespace {

#include "lower_case.inc"

// The code point at `i` and its length in bytes, or length 0 where no valid sequence starts.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  // These masks also admit leads such as C0 and F5, which the value checks below refuse.
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07;
  else return {0, 0};
  if (i + len > s.size()) return {0, 0};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The least code point that needs each length, indexed by that length. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// The code point is not checked, so it must be a valid one. 0xE4 becomes C3 A4.
void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = decode_at(text, i);
    if (len == 0) {
      out.push_back(text[i++]);
      continue;
    }
    i += len;
    // ASCII capitals skip the table search; other ASCII characters still go through it.
    if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
      continue;
    }
    const auto row = std::lower_bound(std::begin(kLowerRows), std::end(kLowerRows), cp,
                                      [](const LowerRow& r, char32_t c) { return r.code < c; });
    // lower_bound gives the first row not below `cp`, which may belong to a later character, hence
    // the second test.
    if (row == std::end(kLowerRows) || row->code != cp) {
      encode(out, cp);
      continue;
    }
    // One character may map to several; a zero entry is an unused slot and writes nothing.
    for (char32_t mapped : row->lower)
      if (mapped) encode(out, mapped);
  }
  return out;
}

}  // namespace base
