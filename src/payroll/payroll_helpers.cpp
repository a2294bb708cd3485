/*
 * Month texts all pass through parse_year_month, which fixes the accepted form and the refusal
 * text for the other month functions. The money functions work on unsigned magnitudes and put the
 * sign back at the end, because the smallest signed value has no positive counterpart.
 */
#include "payroll/payroll_helpers.h"

#include <limits>

#include <fmt/format.h>

namespace payroll {
namespace {

// True for an empty text, so the caller must check the length itself.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

using U128 = unsigned __int128;

constexpr __int128 kInt128Min = static_cast<__int128>(U128{1} << 127);

// Subtracting from zero in unsigned arithmetic wraps instead of overflowing, so the smallest value
// correctly gives 2^127.
U128 magnitude(__int128 v) { return v < 0 ? U128{0} - static_cast<U128>(v) : static_cast<U128>(v); }

}  // namespace

base::Outcome<std::chrono::year_month> parse_year_month(std::string_view text) {
  // The length test must stay first: it keeps the index and both substr calls within the text.
  if (text.size() != 7 || text[4] != '-' || !all_digits(text.substr(0, 4)) || !all_digits(text.substr(5)))
    return base::refuse(base::RefusalKind::invalid_input, kMonthFormatText);
  const int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  const unsigned month = static_cast<unsigned>((text[5] - '0') * 10 + (text[6] - '0'));
  if (month < 1 || month > 12) return base::refuse(base::RefusalKind::invalid_input, kMonthFormatText);
  return std::chrono::year(year) / std::chrono::month(month);
}

SentMonthOrNone read_month_or_none(std::string_view text) {
  // Blank is a success holding no month, which callers can tell apart from a refusal.
  if (text.empty()) return std::nullopt;
  auto month = parse_year_month(text);
  if (!month) return std::unexpected(month.error());
  return *month;
}

std::string year_month_text(std::chrono::year_month month) {
  return fmt::format("{:04}-{:02}", static_cast<int>(month.year()), static_cast<unsigned>(month.month()));
}

base::Outcome<MonthDays> month_first_last_day(std::string_view month) {
  auto ym = parse_year_month(month);
  if (!ym) return std::unexpected(ym.error());
  auto first = base::parse_ymd(std::string(month) + "-01");
  if (!first) return base::refuse(base::RefusalKind::invalid_input, kMonthFormatText);
  // The calendar settles the length of the month, leap years included: 2024-02 ends on 2024-02-29.
  const auto last = std::chrono::year_month_day_last(ym->year(), std::chrono::month_day_last(ym->month()));
  if (!last.ok()) return base::refuse(base::RefusalKind::invalid_input, kMonthOutOfRangeText);
  return MonthDays{base::format_date(*first), base::format_date(std::chrono::year_month_day(last))};
}

std::optional<std::string> next_month_text(std::string_view month) {
  auto ym = parse_year_month(month);
  if (!ym) return std::nullopt;
  // Adding months carries into the year: 2024-12 gives 2025-01, while 9999-12 reaches year 10000
  // and gives none.
  const auto next = *ym + std::chrono::months(1);
  if (static_cast<int>(next.year()) > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}", static_cast<int>(next.year()), static_cast<unsigned>(next.month()));
}

std::optional<base::Date> parse_exact_date(std::string_view text) {
  auto d = base::parse_ymd(text);
  if (!d || static_cast<int>(d->year()) < 1) return std::nullopt;
  // Formatting the date again and comparing rejects any looser spelling the parser might let
  // through.
  if (base::format_date(*d) != text) return std::nullopt;
  return d;
}

std::optional<std::int64_t> div_round_half_away(__int128 a, __int128 b) {
  if (b == 0) return std::nullopt;
  if (b < 0 && a == kInt128Min) return std::nullopt;
  // On magnitudes, so that no negation can overflow (a divisor of the smallest value included).
  const U128 n = magnitude(a), d = magnitude(b);
  U128 q = n / d;
  const U128 r = n % d;
  // Same test as 2r >= d, but doubling r could overflow. For 7 / 2 the remainder 1 equals 2 - 1,
  // so 3 becomes 4, and -7 / 2 gives -4; for 7 / 3, 1 is below 2 and the quotient stays 2.
  if (r >= d - r) ++q;
  const bool negative = (a < 0) != (b < 0) && q != 0;
  constexpr U128 kMaxPositive = static_cast<U128>(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further, to -2^63.
  if (q > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(q);
  return static_cast<std::int64_t>(U128{0} - q);
}

std::string format_amount(std::int64_t n) {
  const std::uint64_t mag = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string digits = std::to_string(mag);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 1234567 gets one before the 2 and
    // the 5. The first position is skipped so that 123 does not start with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

bool is_standard_status(std::string_view status) { return status == "standard"; }

bool has_accident_cover(std::string_view status) { return status == "standard" || status == "disaster_only"; }

}  // namespace payroll
