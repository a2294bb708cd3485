/*
 * Writes CSV cells and takes the apostrophe guard off again. quote_csv_cell and drop_csv_guard
 * depend on the same starts_like_formula test, so a change to it alters what is guarded and what
 * is stripped together.
 */
#include "text/csv_cell.h"

#include <cstdint>

namespace text {
namespace {

// Code point at `i` of valid-or-not UTF-8 and its length (a bad byte counts as one character).
std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (c >= 0x80 && c < 0xC0) len = 1;
  if (i + len > s.size()) {
    len = 1;
    return c;
  }
  if (len == 1) return c;
  // Keeps the lead byte's payload bits: for length 3 the mask is 0x3F >> 2 = 0x0F.
  std::uint32_t cp = c & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool starts_like_formula(std::string_view cell) {
  // Must come before the loop, which would skip a tab or carriage return as white space and judge
  // the text after it.
  if (!cell.empty() && (cell[0] == '\t' || cell[0] == '\r')) return true;
  for (std::size_t i = 0, len = 0; i < cell.size(); i += len) {
    const std::uint32_t cp = code_point_at(cell, i, len);
    if (is_white_space(cp) || is_control(cp)) continue;
    return cp == '=' || cp == '+' || cp == '-' || cp == '@';
  }
  return false;
}

std::string in_quotes(std::string_view cell) {
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string quote_csv_cell(std::string_view cell) {
  // The guard goes on before the quoting, so it ends up inside the quotes: =A,B becomes "'=A,B".
  std::string out = starts_like_formula(cell) || cell.starts_with('\'') ? "'" + std::string(cell) : std::string(cell);
  if (out.find_first_of(",\"\n\r") != std::string::npos) return in_quotes(out);
  return out;
}

std::string_view drop_csv_guard(std::string_view cell) {
  // '=1 becomes =1 and ''abc becomes 'abc, while a plain 'abc keeps its apostrophe.
  if (cell.starts_with('\'') && (starts_like_formula(cell.substr(1)) || cell.substr(1).starts_with('\'')))
    cell.remove_prefix(1);
  return cell;
}

std::string quote_csv_always(std::string_view cell) { return in_quotes(cell); }

}  // namespace text
