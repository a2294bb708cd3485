/*
 * Two three-way comparisons over UTF-8 text, each wrapped to return an int and registered on a
 * connection as a collation. Both walk the two texts in step and stop at the first difference;
 * natural order works on bytes and digit runs, stroke order on decoded characters weighed through
 * a table.
 */
#include "db/natural_order.h"

#include <cstdint>

namespace db {
namespace {

#include "stroke_counts.inc"

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes one UTF-8 character at `i` and advances past it. A byte that does not start a valid
// sequence stands for itself, so every text has a defined order.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07;
  }
  // A stray continuation byte, or a sequence cut off by the end, uses up one byte only, so the
  // caller's loop moves forward on bad input too.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return b0;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    // Each continuation byte adds six bits: E7 8E 8B gives 7, then 0x1CE, then U+738B (王).
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

int stroke_weight(char32_t cp) {
  const int n = stroke_count(cp);
  return n > 0 ? n : 255;
}

int to_int(std::weak_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

int natural_collation(std::string_view a, std::string_view b) { return to_int(compare_natural(a, b)); }
int strokes_collation(std::string_view a, std::string_view b) { return to_int(compare_strokes(a, b)); }

}  // namespace

int stroke_count(char32_t cp) {
  // The range check must come before the subtraction, which would otherwise wrap and index outside
  // the table.
  if (cp < kStrokeFirst || cp > kStrokeLast) return 0;
  return kStrokeCounts[cp - kStrokeFirst];
}

std::weak_ordering compare_natural(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && is_digit(a[ei])) ++ei;
      while (ej < b.size() && is_digit(b[ej])) ++ej;
      // A run of zeros shrinks to length 0, so "0" and "000" are equal here.
      size_t si = i, sj = j;
      while (si < ei && a[si] == '0') ++si;
      while (sj < ej && b[sj] == '0') ++sj;
      const size_t la = ei - si, lb = ej - sj;
      // Without leading zeros the longer run is the larger number: "10" beats "9" by 2 digits to
      // 1. Nothing is converted, so no run is too long to compare.
      if (la != lb) return la < lb ? std::weak_ordering::less : std::weak_ordering::greater;
      if (auto c = a.substr(si, la).compare(b.substr(sj, lb)); c != 0)
        return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
      i = ei, j = ej;
      continue;
    }
    // Byte order of UTF-8 is code-point order, so bytes serve for the other characters.
    const auto ca = static_cast<unsigned char>(fold(a[i])), cb = static_cast<unsigned char>(fold(b[j]));
    if (ca != cb) return ca < cb ? std::weak_ordering::less : std::weak_ordering::greater;
    ++i, ++j;
  }
  const bool a_left = i < a.size(), b_left = j < b.size();
  // Texts that differ in bytes can be equivalent, such as "A07" and "a7"; a query that needs a
  // fixed order between them must add a second sort key.
  if (a_left == b_left) return std::weak_ordering::equivalent;
  return a_left ? std::weak_ordering::greater : std::weak_ordering::less;
}

std::weak_ordering compare_strokes(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t ca = next_code_point(a, i), cb = next_code_point(b, j);
    if (ca == cb) continue;
    if (auto w = stroke_weight(ca) <=> stroke_weight(cb); w != 0) return w;
    // Capitals are not folded here: "A" and "a" both weigh 255, and 65 < 97 puts "A" first.
    return ca <=> cb;
  }
  // All shared characters were equal, so the text with characters left is greater: "王" against
  // "王林" compares false with true, which is less.
  return (i < a.size()) <=> (j < b.size());
}

Status register_people_natural(Db& db) { return db.create_collation(kPeopleNaturalCollation, natural_collation); }
Status register_people_strokes(Db& db) { return db.create_collation(kPeopleStrokesCollation, strokes_collation); }

}  // namespace db
