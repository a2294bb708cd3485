#include "auth/email.h"

namespace auth {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool is_valid_email(std::string_view s) {
  if (s.size() >= 255) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return false;
  }
  const auto at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = s.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = domain.find('.', start);
    if (domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start).empty())
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::expected<std::string, std::string> normalize_email(std::string_view text) {
  std::string out = ascii_lower(trim(text));
  if (!out.empty() && !is_valid_email(out)) return std::unexpected(std::string(kEmailFormat));
  return out;
}

std::optional<std::string> pick_valid_email(std::string_view first, std::string_view second) {
  for (std::string_view candidate : {first, second}) {
    candidate = trim(candidate);
    if (is_valid_email(candidate)) return ascii_lower(candidate);
  }
  return std::nullopt;
}

}  // namespace auth
