/*
 * Finds values inside a compact JSON text by scanning for where each one ends, and hands them back
 * as views into that text, which must outlive them. value_end does the scanning and leaves strings
 * to string_end; the header's for_each_member steps through an object with it, and element_texts
 * does the same for an array. The two whole_ readers then add up lengths to tell whether the parts
 * account for the entire text.
 */
#include "base/json_text.h"

#include <cstring>

namespace base::json {
namespace {

// The end of the string that opens at `at`: the first quote without an odd run of backslashes
// before it. Most of a document's bytes are inside strings, so the search is memchr's.
std::size_t string_end(std::string_view s, std::size_t at) {
  std::size_t from = at + 1;
  while (from < s.size()) {
    const void* found = std::memchr(s.data() + from, '"', s.size() - from);
    if (!found) break;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
    // In `\\"` the two backslashes are a pair, so the quote closes the string. The count stops at
    // `from`, so it does not run back past the opening quote or the one tried before.
    std::size_t slashes = 0;
    while (quote - slashes > from && s[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
  return s.size();
}

}  // namespace

std::size_t value_end(std::string_view s, std::size_t at) {
  if (at >= s.size()) return s.size();
  const char c = s[at];
  if (c == '"') return string_end(s, at);
  if (c == '{' || c == '[') {
    // One depth serves both kinds of bracket, which is enough because JSON nests them properly.
    // Strings are skipped whole, so a bracket inside one does not count.
    int depth = 0;
    std::size_t p = at;
    while (p < s.size()) {
      const char d = s[p];
      if (d == '"') {
        p = string_end(s, p);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if ((d == '}' || d == ']') && --depth == 0) return p + 1;
      ++p;
    }
    return s.size();
  }
  std::size_t p = at;
  while (p < s.size() && s[p] != ',' && s[p] != '}' && s[p] != ']') ++p;
  return p;
}

std::string_view member_text(std::string_view object, std::string_view name) {
  std::string_view found;
  for_each_member(object, [&](std::string_view here, std::string_view value) {
    // The first of repeated names wins. Names are compared as written, so one spelled with an
    // escape does not match its plain form.
    if (found.empty() && here == name) found = value;
  });
  return found;
}

std::vector<std::string_view> element_texts(std::string_view array) {
  std::vector<std::string_view> out;
  if (array.size() < 2 || array.front() != '[' || array[1] == ']') return out;
  std::size_t p = 1;
  while (p < array.size()) {
    const std::size_t end = value_end(array, p);
    out.push_back(array.substr(p, end - p));
    if (end >= array.size() || array[end] != ',') break;
    p = end + 1;
  }
  return out;
}

std::optional<std::vector<std::pair<std::string_view, std::string_view>>> whole_members(std::string_view text) {
  if (!text.starts_with('{') || !text.ends_with('}')) return std::nullopt;
  std::vector<std::pair<std::string_view, std::string_view>> out;
  // Two braces, then two quotes and a colon for each member, then the commas: {"a":1,"b":22} gives
  // 2 + 5 + 6 + 1 = 14, its size. A blank after a comma ends the walk early and the sum falls
  // short.
  std::size_t covered = 2;
  for_each_member(text, [&](std::string_view name, std::string_view value) {
    out.emplace_back(name, value);
    covered += name.size() + 3 + value.size();
  });
  if (!out.empty()) covered += out.size() - 1;
  if (covered != text.size()) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].first.find('\\') != std::string_view::npos) return std::nullopt;
    for (std::size_t j = 0; j < i; ++j)
      if (out[j].first == out[i].first) return std::nullopt;
  }
  return out;
}

std::optional<std::vector<std::string_view>> whole_elements(std::string_view text) {
  if (!text.starts_with('[') || !text.ends_with(']')) return std::nullopt;
  std::vector<std::string_view> out = element_texts(text);
  std::size_t covered = 2;
  for (std::string_view e : out) covered += e.size();
  if (!out.empty()) covered += out.size() - 1;
  if (covered != text.size()) return std::nullopt;
  return out;
}

}  // namespace base::json
