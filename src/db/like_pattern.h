// Searches match what the user typed literally: a LIKE pattern whose wildcards and escape
// character are escaped, for use with "LIKE ? ESCAPE '\'".
#pragma once

#include <string>
#include <string_view>

namespace db {

// What follows a LIKE with such a pattern, for SQL put together in pieces.
inline constexpr std::string_view kLikeEscape = " ESCAPE '\\'";

// "%" + the text with "%", "_" and "\" escaped + "%".
inline std::string like_contains_pattern(std::string_view text) {
  std::string p = "%";
  p.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') p.push_back('\\');
    p.push_back(c);
  }
  p.push_back('%');
  return p;
}

}  // namespace db
