// The order a list's header asks for, applied to the whole list before it is paged, so that a
// later page continues the order of the first. The sort word picks one of the list's own keys;
// anything else keeps the list's default order. Numbers compare by value, texts in the people
// list's stroke order with runs of digits as numbers; rows without a value come last in either
// direction, equal rows keep the default order.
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

// Stroke order, as the people list sorts names, except that runs of ASCII digits compare as
// numbers: 員工2 before 員工10.
inline std::weak_ordering compare_list_text(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The run of digits or of other characters that starts at `at`.
  const auto run = [&](std::string_view s, std::size_t at) {
    std::size_t end = at;
    while (end < s.size() && digit(s[end]) == digit(s[at])) ++end;
    return s.substr(at, end - at);
  };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::string_view ra = run(a, i), rb = run(b, j);
    i += ra.size(), j += rb.size();
    if (digit(ra[0]) && digit(rb[0])) {
      const std::string_view na = ra.substr(std::min(ra.find_first_not_of('0'), ra.size() - 1));
      const std::string_view nb = rb.substr(std::min(rb.find_first_not_of('0'), rb.size() - 1));
      if (na.size() != nb.size()) return na.size() <=> nb.size();
      if (const int c = na.compare(nb); c != 0) return c <=> 0;
      continue;
    }
    if (auto c = db::compare_strokes(ra, rb); c != 0) return c;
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
