/*
 * Builds a year's list of national holidays and make-up working days from text tables compiled
 * into the program, and reads text and date fields of public data records. A lookup by year picks
 * the two tables, read_table turns their lines into dated entries, and a sort merges them by date.
 * Table lines that do not parse are passed over, so one bad line costs only its own entry.
 */
#include "timezones/national_holidays.h"

#include <algorithm>
#include <span>

#include "base/strings.h"

namespace timezones {
namespace {

// Each line is "MMDD name".
constexpr std::string_view kHolidays2026[] = {
    "0101 開國紀念日", "0215 小年夜", "0216 農曆除夕", "0217 春節",   "0218 春節",     "0219 春節",
    "0220 補假",       "0227 補假",   "0228 和平紀念日", "0403 補假", "0404 兒童節",   "0405 清明節",
    "0406 補假",       "0501 勞動節", "0619 端午節",   "0925 中秋節", "0928 教師節",   "1009 補假",
    "1010 國慶日",     "1025 臺灣光復節", "1026 補假", "1225 行憲紀念日",
};
constexpr std::string_view kHolidays2027[] = {
    "0101 開國紀念日", "0204 小年夜", "0205 農曆除夕", "0206 春節",   "0207 春節",       "0208 春節",
    "0209 補假",       "0210 補假",   "0228 和平紀念日", "0301 補假", "0404 兒童節",     "0405 清明節",
    "0406 補假",       "0430 補假",   "0501 勞動節",   "0609 端午節", "0915 中秋節",     "0928 教師節",
    "1010 國慶日",     "1011 補假",   "1025 臺灣光復節", "1224 補假", "1225 行憲紀念日", "1231 補假",
};

struct YearTables {
  std::int32_t year;
  std::span<const std::string_view> holidays;
  std::span<const std::string_view> workdays;
};

// A year is known only through its row here. An empty second list means that the year has no
// make-up working days, not that the year is unknown.
constexpr YearTables kYears[] = {
    {2026, kHolidays2026, {}},
    {2027, kHolidays2027, {}},
};

std::optional<unsigned> two_digits(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return std::nullopt;
  return static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
}

void read_table(std::int32_t year, std::span<const std::string_view> lines, std::string_view kind,
                std::vector<NationalHolidayEntry>& out) {
  for (std::string_view line : lines) {
    const std::size_t space = line.find(' ');
    // With four bytes or more before the space, both two-character cuts stay inside the date part.
    // "0215 小年夜" read for 2026 gives 2026-02-15 and the name after the space.
    if (space == std::string_view::npos || space < 4) continue;
    const auto month = two_digits(line.substr(0, 2));
    const auto day = two_digits(line.substr(2, 2));
    if (!month || !day) continue;
    const base::Date date{std::chrono::year{year}, std::chrono::month{*month}, std::chrono::day{*day}};
    // Drops a day the year does not have, such as 0229 in 2027.
    if (!date.ok()) continue;
    out.push_back(NationalHolidayEntry{std::string(line.substr(space + 1)), kind, date});
  }
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::vector<NationalHolidayEntry>> builtin_national_holidays(std::int32_t year) {
  const auto* tables = std::find_if(std::begin(kYears), std::end(kYears), [&](const YearTables& t) { return t.year == year; });
  if (tables == std::end(kYears)) return std::nullopt;
  std::vector<NationalHolidayEntry> out;
  read_table(year, tables->holidays, kNationalHolidayKind, out);
  read_table(year, tables->workdays, kMakeUpWorkdayKind, out);
  // Holidays were read first, and the stable sort keeps that order for entries on one date.
  std::stable_sort(out.begin(), out.end(), [](const NationalHolidayEntry& a, const NationalHolidayEntry& b) {
    return std::chrono::sys_days{a.date} < std::chrono::sys_days{b.date};
  });
  return out;
}

std::string json_text_member(const base::json::Value& record, std::string_view name) {
  const base::json::Value* member = record.find(name);
  if (!member || !member->is_string()) return {};
  return std::string(base::trim_space(member->text));
}

std::optional<base::Date> parse_date_key(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  // These checks make the conversions below certain to succeed: the text is exactly eight digits,
  // so std::stoi cannot throw and both two_digits results hold a value. 20260230 passes here and
  // fails at ok().
  if (t.size() != 8 || !all_digits(t)) return std::nullopt;
  const int year = std::stoi(std::string(t.substr(0, 4)));
  const base::Date date{std::chrono::year{year}, std::chrono::month{*two_digits(t.substr(4, 2))},
                        std::chrono::day{*two_digits(t.substr(6, 2))}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace timezones
