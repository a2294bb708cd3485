/*
 * These text helpers work on raw bytes and read UTF-8 one sequence at a time. valid_sequence gives
 * either a length or the number of bytes to skip; utf8_lossy acts on both, while trim_space passes
 * the length to decode_at and the code point to is_space_cp. percent_decode collects all its bytes
 * before it calls utf8_lossy, so a character spelled as several escapes is joined before it is
 * checked. The trimming and splitting functions return views into the caller's text, which must
 * outlive them.
 */
#include "base/strings.h"

namespace base {
namespace {


// Length of the valid sequence at `i`, or 0 with `skip` set to the maximal invalid prefix.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& skip) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The lead byte is read without a bounds test, so `i` must be below s.size().
  const unsigned char c = at(i);
  skip = 1;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  // The narrowed ranges refuse overlong forms (after E0 and F0), surrogates (after ED) and values
  // above U+10FFFF (after F4), so no check of the decoded value is needed.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only encode values below 0x80, which take one byte.
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char b = at(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    // The prefix grows only past accepted bytes. In E2 82 41 the second byte sets `skip` to 2 and
    // 41 fails, so the caller skips two bytes and keeps the "A".
    skip = k + 1;
  }
  return len;
}

bool is_space_cp(unsigned cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// `len` must come from valid_sequence, as nothing is checked here. E3 80 80 gives 3, then 0xC0,
// then 0x3000, the ideographic space.
unsigned decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (len == 1) return at(i);
  unsigned cp = at(i) & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (at(i + k) & 0x3F);
  return cp;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // This is only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t skip = 1;
    const std::size_t len = valid_sequence(bytes, i, skip);
    if (len == 0) {
      out += kReplacementChar;
      // `skip` is at least 1, so the loop advances on bad input too.
      i += skip;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}


std::string_view trim_space(std::string_view text) {
  // Leading: decode forward.
  std::size_t start = 0;
  while (start < text.size()) {
    // An ASCII byte is a whole character: no decoding (texts of many megabytes are trimmed).
    if (const auto c = static_cast<unsigned char>(text[start]); c < 0x80) {
      if (!is_space_cp(c)) break;
      ++start;
      continue;
    }
    std::size_t skip = 1;
    const std::size_t len = valid_sequence(text, start, skip);
    // A malformed byte is not white space: it ends the trimming and stays in the text.
    if (len == 0 || !is_space_cp(decode_at(text, start, len))) break;
    start += len;
  }
  // Trailing: find the start of the last sequence, one at a time.
  std::size_t end = text.size();
  // Stopping at `start` keeps text made only of white space from being trimmed twice; it yields an
  // empty view.
  while (end > start) {
    if (const auto c = static_cast<unsigned char>(text[end - 1]); c < 0x80) {
      if (!is_space_cp(c)) break;
      --end;
      continue;
    }
    // Step back over continuation bytes to a possible lead byte, at most four bytes from `end`
    // because no sequence is longer.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    std::size_t skip = 1;
    const std::size_t len = valid_sequence(text, begin, skip);
    // The sequence must reach exactly to `end`. In C2 A0 80 the first two bytes are a no-break
    // space, but a stray 80 follows, so nothing is trimmed.
    if (len == 0 || begin + len != end || !is_space_cp(decode_at(text, begin, len))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && is_space(text[a])) ++a;
  while (b > a && is_space(text[b - 1])) --b;
  return text.substr(a, b - a);
}

// Bytes from 0x80 up are outside the tested range, so multi-byte sequences come through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // Comparing the sizes first avoids two copies when the texts cannot match.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      // `start` may equal the size here, which substr allows. So "a," gives "a" and an empty
      // piece, and empty text gives one empty piece.
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  // Empty text passes this test and gives an empty vector, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    // One bad digit discards the bytes decoded so far.
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // The input is read once and references go only to `out`, so the "&" of an added reference
      // is not escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      // The range is tested only after C2, since the same values are ordinary continuation bytes
      // elsewhere, as in E3 80 80.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<unsigned char> escape_byte(char a, char b) {
  if (a == '+') {
    const int d = hex_digit(b);
    return d < 0 ? std::nullopt : std::optional<unsigned char>(static_cast<unsigned char>(d));
  }
  const int hi = hex_digit(a), lo = hex_digit(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // "%41" passes with `i` + 2 = 2 below 3; "%4" does not, and its two characters are copied as
    // they stand.
    if (c == '%' && i + 2 < s.size()) {
      // At least two bytes follow: they are consumed whether or not they form a byte.
      auto b = escape_byte(s[i + 1], s[i + 2]);
      // "%zz1" becomes "%1".
      bytes += b ? static_cast<char>(*b) : '%';
      i += 2;
    } else if (c == '+') {
      // A "+" among the two bytes after a "%" was consumed above and does not become a space.
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return utf8_lossy(bytes);
}

}  // namespace base
