// Reading numbers, dates and card codes from text, the same way for requests, files and verbs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using Date = std::chrono::year_month_day;

// Plain decimal numbers: optional leading "+", "-" only for the signed form, digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint16_t> parse_u16(std::string_view text);
std::optional<std::uint8_t> parse_u8(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);
// A decimal number as a program would write it: optional sign ("+" too), digits with an
// optional fraction and exponent, or inf and nan; nothing before or after.
std::optional<double> parse_f64(std::string_view text);
// A decimal number such as "7", "0.5" or "-1.25" (no blanks, no sign "+"), or none.
std::optional<double> parse_real(std::string_view text);

// "%Y-%m-%d" as the calendar parser reads it: a year of 1 to 4 digits (more with a sign), a
// month and a day of 1 or 2 digits, the dashes as written, and nothing after; a real date.
std::optional<Date> parse_ymd(std::string_view text);
// Exactly "YYYY-MM-DD" naming a real date.
std::optional<Date> parse_iso_date(std::string_view text);
std::string format_date(Date d);  // "YYYY-MM-DD"
std::string format_date_or_blank(const std::optional<Date>& d);  // "" for none

// "site:card" (each part trimmed) or a plain number, as one 32-bit card code; 0 when unreadable.
std::uint32_t parse_card_number(std::string_view text);
// The same reading for a card a person types: none when a part does not read, or when a part of
// "site:card" is above 65535, since the card machines keep 16 bits of each and a larger part would
// reach them as another card than the one typed.
std::optional<std::uint32_t> read_card_code(std::string_view text);
// The card code as "site:card" with the card number in five digits ("3:00412").
std::string card_code_text(std::uint32_t code);

std::string strip_hyphens(std::string_view text);

// A value the edge read from what a person sent: the value, or the text when it does not read as
// one, which the domain refuses in its own order and words.
struct Unread {
  std::string text;
};
template <class T>
using Sent = std::expected<T, Unread>;

// The parser's value of the text, or the text as unread.
template <class T>
Sent<T> read_sent(std::optional<T> (*parse)(std::string_view), std::string_view text) {
  if (auto v = parse(text)) return *v;
  return std::unexpected(Unread{std::string(text)});
}
// The same where a blank text means `blank`.
template <class T>
Sent<T> read_sent_or(std::optional<T> (*parse)(std::string_view), std::string_view text, T blank) {
  if (text.empty()) return blank;
  return read_sent(parse, text);
}

// The same where a blank text is none.
template <class T>
Sent<std::optional<T>> read_sent_or_none(std::optional<T> (*parse)(std::string_view), std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto v = parse(text)) return *v;
  return std::unexpected(Unread{std::string(text)});
}

// A date that may be left blank: none when blank, else as `parse` reads it (exactly "YYYY-MM-DD"
// naming a real date unless said otherwise).
using SentDate = Sent<std::optional<Date>>;
inline SentDate read_sent_date(std::string_view text, std::optional<Date> (*parse)(std::string_view) = parse_iso_date) {
  return read_sent_or_none(parse, text);
}
// The date as "YYYY-MM-DD", an unread one as sent, blank for none: for a check further on that
// takes the date as text and refuses an unread one in its own words.
inline std::string sent_date_text(const SentDate& d) {
  if (!d) return d.error().text;
  return format_date_or_blank(*d);
}

}  // namespace base
