// Stand-in for the carried national holiday list until the attendance calendar work lands, as the
// holiday routes use it; the date exceptions themselves are in calendar_days.cpp.
#include <algorithm>
#include <array>
#include <cctype>
#include <span>

#include "attendance/calendar.h"
#include "attendance/leave_lists.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "text/utf8.h"

namespace attendance {
namespace {


// Month and day, a space, the name.
constexpr std::array<std::string_view, 22> kHolidays2026 = {
    "0101 開國紀念日", "0215 小年夜", "0216 農曆除夕", "0217 春節",   "0218 春節",       "0219 春節",
    "0220 補假",       "0227 補假",   "0228 和平紀念日", "0403 補假", "0404 兒童節",     "0405 清明節",
    "0406 補假",       "0501 勞動節", "0619 端午節",   "0925 中秋節", "0928 教師節",     "1009 補假",
    "1010 國慶日",     "1025 臺灣光復節", "1026 補假", "1225 行憲紀念日"};
constexpr std::array<std::string_view, 24> kHolidays2027 = {
    "0101 開國紀念日", "0204 小年夜", "0205 農曆除夕", "0206 春節",   "0207 春節",     "0208 春節",
    "0209 補假",       "0210 補假",   "0228 和平紀念日", "0301 補假", "0404 兒童節",   "0405 清明節",
    "0406 補假",       "0430 補假",   "0501 勞動節",   "0609 端午節", "0915 中秋節",   "0928 教師節",
    "1010 國慶日",     "1011 補假",   "1025 臺灣光復節", "1224 補假", "1225 行憲紀念日", "1231 補假"};

// Both characters are proved to be digits before the arithmetic: "07" gives 0 * 10 + 7 = 7. The
// casts are needed because std::isdigit is undefined for a negative char.
std::optional<int> two_digits(std::string_view s) {
  if (s.size() != 2 || !std::isdigit(static_cast<unsigned char>(s[0])) ||
      !std::isdigit(static_cast<unsigned char>(s[1])))
    return std::nullopt;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

// Splits a line at its first space: "0215 小年夜" becomes month 2, day 15 and the name after the
// space. A line that does not fit is passed over without an error.
void read_table(int year, std::span<const std::string_view> lines, std::string_view kind,
                std::vector<NationalHolidayEntry>& out) {
  for (std::string_view line : lines) {
    const std::size_t space = line.find(' ');
    // At least four bytes must stand before the space, so both substr calls below read the month
    // and day and not part of the name.
    if (space == std::string_view::npos || space < 4) continue;
    auto month = two_digits(line.substr(0, 2));
    auto day = two_digits(line.substr(2, 2));
    if (!month || !day) continue;
    const base::Date date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(*month)},
                          std::chrono::day{static_cast<unsigned>(*day)}};
    // Two digits may still name no real day: "0229" is dropped for 2027, which is not a leap year.
    if (!date.ok()) continue;
    out.push_back({std::string(line.substr(space + 1)), kind, date});
  }
}

}  // namespace

std::optional<std::vector<NationalHolidayEntry>> builtin_national_holidays(int year) {
  std::span<const std::string_view> holidays;
  // An unknown year answers nullopt, not an empty list, so a caller can tell "no data" from "no
  // holidays".
  if (year == 2026) holidays = kHolidays2026;
  else if (year == 2027) holidays = kHolidays2027;
  else return std::nullopt;
  std::vector<NationalHolidayEntry> out;
  read_table(year, holidays, kNationalHoliday, out);
  // Neither year has make-up working days.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  return out;
}

std::string json_text_member(const base::json::Value& object, std::string_view name) {
  const base::json::Value* member = object.is_object() ? object.find(name) : nullptr;
  // A missing member, a member of another type and a string of blanks all end up as the same empty
  // text, so a caller that must tell them apart has to look at the member itself.
  if (!member || !member->is_string()) return {};
  return std::string(base::trim_space(member->text));
}

std::optional<base::Date> parse_date_key(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  // The length is checked after trimming, so blanks around the key are accepted. Exactly eight
  // ASCII digits also means the std::stoi calls below can neither throw nor overflow; they read
  // base 10, so "08" is 8.
  if (t.size() != 8 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int y = std::stoi(std::string(t.substr(0, 4)));
  const auto m = static_cast<unsigned>(std::stoi(std::string(t.substr(4, 2))));
  const auto d = static_cast<unsigned>(std::stoi(std::string(t.substr(6, 2))));
  const base::Date date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // Catches digits that form no date: "20260230" passes the check above and is refused here.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace attendance
