/*
 * Reads numbers, calendar dates and card codes from text, and writes dates and card codes back.
 * Input that does not read gives an empty optional, except in parse_card_number, which puts 0 in
 * its place. The whole-number readers are one template used at several widths, and the card
 * readers build on them; parse_iso_date checks the shape of its text before it hands it to
 * parse_ymd. A card code holds the site in its upper 16 bits and the card in its lower 16.
 */
#include "base/parse.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/strings.h"

namespace base {
namespace {

// One sign at most is taken off, so "+-5" fails the digit check, as "-5" does for an unsigned
// type. Leading zeros are accepted.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (std::numeric_limits<T>::is_signed && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Accumulate towards the sign so that the minimum of a signed type reads too.
  T value = 0;
  for (char c : text) {
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      // The division truncates towards zero, so with value at -922337203685477580 a last digit of
      // 8 reaches the minimum of a 64-bit type and a 9 is refused.
      if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::nullopt;
      value = static_cast<T>(value * 10 - digit);
    } else {
      // The limit is tested before multiplying, so the result always fits. In uint8_t, "255"
      // arrives here with value 25 and digit 5, and (255 - 5) / 10 = 25 lets it pass; for "256"
      // the bound is 24 and the answer is none.
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

std::optional<Date> make_date(long long year, unsigned month, unsigned day) {
  // std::chrono::year holds no more than this range, so a larger year has to be refused before the
  // cast. ok() then refuses days that do not exist, such as 30 February.
  if (year < -32767 || year > 32767) return std::nullopt;
  Date d{std::chrono::year(static_cast<int>(year)), std::chrono::month(month), std::chrono::day(day)};
  if (!d.ok()) return std::nullopt;
  return d;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view t) { return parse_decimal<std::uint32_t>(t); }
std::optional<std::uint16_t> parse_u16(std::string_view t) { return parse_decimal<std::uint16_t>(t); }
std::optional<std::uint8_t> parse_u8(std::string_view t) { return parse_decimal<std::uint8_t>(t); }
std::optional<std::uint64_t> parse_u64(std::string_view t) { return parse_decimal<std::uint64_t>(t); }
std::optional<std::int64_t> parse_i64(std::string_view t) { return parse_decimal<std::int64_t>(t); }

std::optional<double> parse_f64(std::string_view t) {
  // std::from_chars takes no leading plus, so one is removed here; a second one is refused on the
  // next line.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return std::nullopt;
  double out = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // Both tests are needed: "1e999" is consumed to its end but is out of range, while "1.5x"
  // converts and stops early.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return out;
}

// "%Y-%m-%d" as the calendar parser reads it: a year of 1 to 4 digits (more with a sign), a
// month and a day of 1 or 2 digits, the dashes as written, and nothing after.
std::optional<Date> parse_ymd(std::string_view s) {
  std::size_t i = 0;
  // Reads up to `max` digits at the shared position `i` and moves it past them; none when there is
  // no digit. A digit beyond the width stays unread, so "20240-1-5" fails at the dash test that
  // follows.
  auto digits = [&](std::size_t max) -> std::optional<long long> {
    const std::size_t from = i;
    long long v = 0;
    while (i < s.size() && i - from < max && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      if (v > 1'000'000'000) return std::nullopt;
      ++i;
    }
    if (i == from) return std::nullopt;
    return v;
  };
  long long sign = 1;
  std::size_t year_width = 4;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    sign = s[i] == '-' ? -1 : 1;
    year_width = 10;
    ++i;
  }
  auto year = digits(year_width);
  if (!year || i >= s.size() || s[i++] != '-') return std::nullopt;
  auto month = digits(2);
  if (!month || i >= s.size() || s[i++] != '-') return std::nullopt;
  auto day = digits(2);
  if (!day || i != s.size()) return std::nullopt;
  return make_date(sign * *year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

std::string format_date(Date d) {
  const int year = static_cast<int>(d.year());
  const auto month = static_cast<unsigned>(d.month()), day = static_cast<unsigned>(d.day());
  // Written digit by digit where the fields fit their widths: the day evaluations write dates
  // for every punch and every day beside it, and the formatter costs several times as much.
  if (year >= 0 && year <= 9999 && month <= 99 && day <= 99) {
    const auto digit = [](unsigned v) { return static_cast<char>('0' + v % 10); };
    const auto y = static_cast<unsigned>(year);
    return {digit(y / 1000), digit(y / 100), digit(y / 10), digit(y), '-', digit(month / 10), digit(month), '-',
            digit(day / 10), digit(day)};
  }
  // Reached by years outside 0 to 9999, whose text is not the usual ten characters when the year
  // needs five digits.
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string format_date_or_blank(const std::optional<Date>& d) { return d ? format_date(*d) : std::string(); }

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    // The shape is checked first because parse_ymd is looser: "+2024-1-05" is also ten characters
    // long and would read there.
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  auto d = parse_ymd(text);
  if (!d || format_date(*d) != text) return std::nullopt;
  return d;
}

std::uint32_t parse_card_number(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return parse_u32(t).value_or(0);
  // Each part falls back to 0 on its own, so "x:412" gives 412.
  const std::uint32_t site = parse_u32(base::trim_space(t.substr(0, colon))).value_or(0);
  const std::uint32_t card = parse_u32(base::trim_space(t.substr(colon + 1))).value_or(0);
  // "3:412" becomes 3 * 65536 + 412 = 197020. The masks keep the low 16 bits of each part, so a
  // site of 65537 counts as 1.
  return ((site & 0xFFFFu) << 16) | (card & 0xFFFFu);
}

std::optional<std::uint32_t> read_card_code(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return parse_u32(t);
  // The 16-bit reader does the range check: 65536 gives none here instead of being cut down. A
  // number without a colon may use all 32 bits.
  const auto site = parse_u16(base::trim_space(t.substr(0, colon)));
  const auto card = parse_u16(base::trim_space(t.substr(colon + 1)));
  if (!site || !card) return std::nullopt;
  // Without the cast the 16-bit site would be promoted to a signed int, and a site of 32768 or
  // more would shift into its sign bit.
  return static_cast<std::uint32_t>(*site) << 16 | *card;
}

// Undoes the packing: 197020 gives "3:00412", which read_card_code reads back as the same code.
std::string card_code_text(std::uint32_t code) { return fmt::format("{}:{:05}", code >> 16, code & 0xFFFFu); }

std::string strip_hyphens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '-') out += c;
  return out;
}

}  // namespace base

namespace base {

std::optional<double> parse_real(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double v = 0;
  // The fixed format leaves an exponent unread, so "1e5" stops at the "e" and is refused by the
  // end test; parse_f64 accepts it.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace base
