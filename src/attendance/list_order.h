// The order a list's header asks for, applied to the whole list before it is paged, so that a
// later page continues the order of the first. The sort word picks one of the list's own keys;
// anything else keeps the list's default order. Values compare as the console's headers compare
// them: numbers by value, texts in stroke order with runs of digits as numbers, rows without a
// value last in either direction, equal rows in the default order.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/natural_order.h"

namespace attendance {

struct ListOrder {
  std::string_view key;  // one of the list's keys; empty for the default order
  bool desc = false;
};

// `asked` when it is one of `keys`, else the default order.
inline ListOrder list_order(std::string_view asked, bool desc, std::span<const std::string_view> keys) {
  for (std::string_view k : keys)
    if (!asked.empty() && asked == k) return ListOrder{k, desc};
  return ListOrder{};
}

struct SortValue {
  enum class Kind { none, number, text } kind = Kind::none;
  double number = 0;
  std::string text;
};

inline SortValue sort_number(double n) { return SortValue{SortValue::Kind::number, n, {}}; }
inline SortValue sort_text(std::string_view t) {
  return t.empty() ? SortValue{} : SortValue{SortValue::Kind::text, 0, std::string(t)};
}

namespace list_order_detail {

inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point at `i` (an invalid byte reads as itself), and `i` moved past it.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (len == 1 || i + len > s.size()) return ++i, b;
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

inline int stroke_weight(char32_t cp) {
  const int n = db::stroke_count(cp);
  return n > 0 ? n : 255;
}

}  // namespace list_order_detail

// Stroke order, as the people list sorts names, except that runs of ASCII digits compare as
// numbers: 員工2 before 員工10.
inline std::weak_ordering compare_list_text(std::string_view a, std::string_view b) {
  using namespace list_order_detail;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (ascii_digit(a[i]) && ascii_digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && ascii_digit(a[ei])) ++ei;
      while (ej < b.size() && ascii_digit(b[ej])) ++ej;
      while (i < ei - 1 && a[i] == '0') ++i;
      while (j < ej - 1 && b[j] == '0') ++j;
      if (ei - i != ej - j) return ei - i < ej - j ? std::weak_ordering::less : std::weak_ordering::greater;
      if (const int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0)
        return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
      i = ei, j = ej;
      continue;
    }
    const char32_t ca = next_char(a, i), cb = next_char(b, j);
    if (ca == cb) continue;
    if (auto w = stroke_weight(ca) <=> stroke_weight(cb); w != 0) return w;
    return ca < cb ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return (i < a.size()) <=> (j < b.size());
}

// The positions of `values` in the asked order; stable, so equal values keep the default order.
inline std::vector<std::size_t> ordered_positions(const std::vector<SortValue>& values, bool desc) {
  std::vector<std::size_t> at(values.size());
  std::iota(at.begin(), at.end(), std::size_t{0});
  std::stable_sort(at.begin(), at.end(), [&](std::size_t x, std::size_t y) {
    const SortValue &a = values[x], &b = values[y];
    const bool a_none = a.kind == SortValue::Kind::none, b_none = b.kind == SortValue::Kind::none;
    if (a_none || b_none) return !a_none && b_none;
    std::weak_ordering c = std::weak_ordering::equivalent;
    if (a.kind == SortValue::Kind::number && b.kind == SortValue::Kind::number)
      c = a.number < b.number ? std::weak_ordering::less
                              : (b.number < a.number ? std::weak_ordering::greater : std::weak_ordering::equivalent);
    else if (a.kind == b.kind)
      c = compare_list_text(a.text, b.text);
    else
      c = a.kind == SortValue::Kind::number ? std::weak_ordering::less : std::weak_ordering::greater;
    return desc ? c > 0 : c < 0;
  });
  return at;
}

// `rows` put in the order of their values (one per row).
template <class T>
void order_rows(std::vector<T>& rows, const std::vector<SortValue>& values, bool desc) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (std::size_t at : ordered_positions(values, desc)) out.push_back(std::move(rows[at]));
  rows = std::move(out);
}

}  // namespace attendance
