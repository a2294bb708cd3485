/*
 * Checks e-mail addresses and brings them to one stored form. is_valid_email judges the bytes
 * exactly as given, so the two functions after it trim white space before they call it.
 */
#include "auth/email.h"

#include "base/strings.h"

namespace auth {

bool is_valid_email(std::string_view s) {
  if (s.size() >= 255) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Seen as unsigned, a byte of a UTF-8 character is 128 or more and fails the upper bound on
    // every platform.
    if (u < 33 || u > 126) return false;
  }
  const auto at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = s.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos) return false;
  // Walks the labels between the dots: "a.b" yields "a" and "b" and passes, while ".b", "a..b" and
  // "a." each yield an empty label.
  std::size_t start = 0;
  while (true) {
    const auto dot = domain.find('.', start);
    if (domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start).empty())
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

base::Outcome<std::string> normalize_email(std::string_view text) {
  std::string out = base::ascii_lower(base::trim_ascii(text));
  if (!out.empty() && !is_valid_email(out)) return base::refuse(base::RefusalKind::invalid_input, kEmailFormat);
  return out;
}

std::optional<std::string> pick_valid_email(std::string_view first, std::string_view second) {
  for (std::string_view candidate : {first, second}) {
    candidate = base::trim_ascii(candidate);
    if (is_valid_email(candidate)) return base::ascii_lower(candidate);
  }
  return std::nullopt;
}

}  // namespace auth
