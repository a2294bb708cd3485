/*
 * Decodes UTF-8 one code point at a time for two jobs: splitting a command line into words and
 * shortening text by its UTF-16 length. Both first pass their input through base::utf8_lossy and
 * then walk the cleaned copy.
 */
#include "utf8.h"

#include <cstdint>
#include <optional>

#include "base/strings.h"

namespace tray {
namespace {

// One code point at the front of `bytes` and its length; none for an invalid sequence.
std::optional<std::pair<char32_t, std::size_t>> next_code_point(std::string_view bytes) {
  // `bytes` must not be empty, as the first byte is read without a check.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return std::pair<char32_t, std::size_t>{c, 1};
  std::size_t len;
  char32_t cp, min;
  // `min` is the smallest code point that needs this length; it rejects overlong forms. C0 AF
  // decodes to 0x2F, below 0x80, and is refused.
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else return std::nullopt;
  if (bytes.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{cp, len};
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view text) {
  std::string clean = base::utf8_lossy(text);
  std::string_view rest(clean);
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  while (!rest.empty()) {
    auto cp = next_code_point(rest);
    std::size_t len = cp ? cp->second : 1;
    char32_t c = cp ? cp->first : 0xFFFD;
    // Quotes may open or close inside a word: "C:\My App\a.exe" -p gives C:\My App\a.exe and -p.
    if (c == U'"') {
      quoted = !quoted;
    } else if (!quoted && unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(rest.substr(0, len));
    }
    rest.remove_prefix(len);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string cut_to_utf16_units(std::string_view text, std::size_t units) {
  std::string clean = base::utf8_lossy(text);
  std::string_view rest(clean);
  std::size_t used = 0, bytes = 0;
  while (bytes < rest.size()) {
    auto cp = next_code_point(rest.substr(bytes));
    // Code points from 0x10000 up take a surrogate pair and are never split: with a limit of 3,
    // "ab" plus U+1F600 needs 4 units and is cut to "ab". `cp` is used unchecked, relying on
    // utf8_lossy to return valid UTF-8.
    std::size_t need = cp->first >= 0x10000 ? 2 : 1;
    if (used + need > units) break;
    used += need;
    bytes += cp->second;
  }
  return std::string(rest.substr(0, bytes));
}

}  // namespace tray
