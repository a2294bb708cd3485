/*
 * Finds a year's public holidays and make-up workdays. Online, it asks the first source, then the
 * second, then the built-in data, and takes the first result whole, without merging sources;
 * offline, only the built-in data is used. The readers return none for any failure, which lets
 * national_holidays move on to the next, and the source text in the result tells the user which
 * one answered.
 */
#include "timezones/holiday_sources.h"

#include <cstdlib>

#include <fmt/format.h>

#include "timezones/national_holidays.h"
#include "base/json.h"
#include "net/url_get.h"
#include "base/utf8.h"
#include "timezones/holidays.h"

namespace timezones {
namespace {

namespace json = base::json;

constexpr std::string_view kBuiltinSource = "內建資料";
constexpr std::string_view kFirstSource = "線上：人事行政總處辦公日曆表";
constexpr std::string_view kSecondSource = "線上：新北市政府資料開放平臺";
constexpr std::string_view kFallbackSource = "目前連不上線上來源，改用內建資料";
constexpr std::string_view kNoBuiltinTemplate = "程式沒有內建 {} 年；請連上網路後再試";
constexpr std::string_view kNowhereTemplate = "線上來源目前連不上或尚未公告 {} 年，程式也沒有內建這一年";
constexpr std::string_view kMakeUpDayName = "補行上班日";

// The office calendar, one file per year in a public repository, through a content network.
constexpr std::string_view kFirstOrigin = "https://cdn.jsdelivr.net";
constexpr std::string_view kFirstPathTemplate = "/gh/ruyut/TaiwanCalendar/data/{}.json";
constexpr std::chrono::seconds kFirstTimeOut{6};
// The office-calendar dataset of the New Taipei open-data platform.
constexpr std::string_view kSecondOrigin = "https://data.ntpc.gov.tw";
constexpr std::string_view kSecondPathTemplate =
    "/api/datasets/308dcd75-6434-45bc-a95f-584da4fed251/json?page={}&size={}";
// Given to each page's request, not to the reading of all pages together.
constexpr std::chrono::seconds kSecondTimeOut{8};
constexpr std::size_t kPageSize = 1000;
constexpr int kMaxPages = 6;

constexpr std::size_t kBodyCap = 2 * 1024 * 1024;

// Plain HTTP is taken only from the test redirection of both sources.
std::expected<std::string, net::GetError> get_source(const std::string& url, std::chrono::seconds time_out) {
  return net::get_url(url, {.time_out = time_out, .body_cap = kBodyCap, .https_only = url.starts_with("https://")});
}

// An unset or empty variable keeps the source's own origin. One that is set replaces the origin of
// both sources, while their paths stay as they are.
std::string origin_or(std::string_view own) {
  const char* redirected = std::getenv(kHolidaySourceOriginEnv);
  return redirected && *redirected ? std::string(redirected) : std::string(own);
}

// All three readers build their entries here, so the name limit holds whatever the source sends.
NationalItem item(base::Date date, std::string_view name) {
  return {date, std::string(base::utf8_prefix(name, kHolidayNameMaxChars))};
}

bool weekend(base::Date date) {
  const std::chrono::weekday wd{std::chrono::sys_days{date}};
  return wd == std::chrono::Saturday || wd == std::chrono::Sunday;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// None for another year as well as for an unreadable date, so one bad element is passed over
// without losing the rest.
std::optional<base::Date> date_in_year(const json::Value& element, int year) {
  auto date = parse_date_key(json_text_member(element, "date"));
  if (!date || static_cast<int>(date->year()) != year) return std::nullopt;
  return date;
}

// The office calendar file; none when it cannot be read or holds nothing of the year.
std::optional<NationalHolidays> from_first_source(int year) {
  auto body = get_source(origin_or(kFirstOrigin) + fmt::format(kFirstPathTemplate, year), kFirstTimeOut);
  if (!body) return std::nullopt;
  auto doc = json::parse(*body);
  if (!doc || doc->kind != json::Value::Kind::Array) return std::nullopt;
  NationalHolidays out{std::string(kFirstSource), {}, {}};
  for (const json::Value& element : doc->array) {
    auto date = date_in_year(element, year);
    if (!date) continue;
    const std::string description = json_text_member(element, "description");
    const json::Value* flag = element.find("isHoliday");
    // A missing flag, or one that is not a boolean, counts as no holiday; the day must then pass
    // the make-up test below.
    if (flag && flag->kind == json::Value::Kind::Bool && flag->boolean) {
      if (description.empty() && weekend(*date)) continue;  // an ordinary weekend
      out.holidays.push_back(item(*date, description));
      continue;
    }
    // A weekend day that is no holiday is a make-up workday even without a description. A weekday
    // is an ordinary working day unless its description says otherwise.
    if (!weekend(*date) && !contains(description, "補行上班") && !contains(description, "補班")) continue;
    out.workdays.push_back(item(*date, description.empty() ? kMakeUpDayName : std::string_view(description)));
  }
  // A readable file without a usable day counts as a failure, so that the next source gets its
  // turn.
  if (out.holidays.empty() && out.workdays.empty()) return std::nullopt;
  return out;
}

// The open-data dataset, page by page; none when a page fails or nothing of the year came.
std::optional<NationalHolidays> from_second_source(int year) {
  NationalHolidays out{std::string(kSecondSource), {}, {}};
  const std::string origin = origin_or(kSecondOrigin);
  for (int page = 0; page < kMaxPages; ++page) {
    auto body = get_source(origin + fmt::format(kSecondPathTemplate, page, kPageSize), kSecondTimeOut);
    // Pages already read are dropped as well: part of a year must not pass for the whole.
    if (!body) return std::nullopt;
    auto doc = json::parse(*body);
    if (!doc || doc->kind != json::Value::Kind::Array) return std::nullopt;
    std::optional<base::Date> last_read;
    for (const json::Value& element : doc->array) {
      // Taken from each readable date, whatever its year, because the stop test after the loop
      // needs to know how far the page reached.
      if (auto any = parse_date_key(json_text_member(element, "date"))) last_read = any;
      auto date = date_in_year(element, year);
      if (!date) continue;
      const std::string name = json_text_member(element, "name");
      const std::string category = json_text_member(element, "holidaycategory");
      const std::string description = json_text_member(element, "description");
      if (json_text_member(element, "isholiday") == "是") {
        // The dataset's holiday flag is overruled for this one name.
        if (name == "軍人節") continue;
        // Only a view: name, category and description must outlive it until item copies the text.
        std::string_view label = name;
        if (name.empty()) {
          if (contains(category, "星期")) continue;  // an ordinary weekend
          label = description.empty() ? std::string_view(category) : std::string_view(description);
        }
        out.holidays.push_back(item(*date, label));
        continue;
      }
      // Stricter than the first source: a weekend day that is merely no holiday is not enough, and
      // one of the three fields must name it a make-up day.
      if (category != "補行上班日" && !contains(description, "補行上班") && !contains(name, "補行上班")) continue;
      std::string_view label = !description.empty() ? std::string_view(description)
                               : !name.empty()      ? std::string_view(name)
                                                    : kMakeUpDayName;
      out.workdays.push_back(item(*date, label));
    }
    // A page that is not full is the last: 999 elements end the reading, 1000 ask for another
    // page.
    if (doc->array.size() < kPageSize) break;
    // Relies on the dataset running in date order. For 2025, a page ending in 2026 stops the
    // reading, while one ending on 2025-12-31 still asks for the next, as more of that year could
    // follow.
    if (last_read && static_cast<int>(last_read->year()) > year) break;
  }
  if (out.holidays.empty() && out.workdays.empty()) return std::nullopt;
  return out;
}

// The same data serves both uses; source only sets whether it is shown as the plain choice or as
// the fallback.
std::optional<NationalHolidays> built_in(int year, std::string_view source) {
  auto entries = builtin_national_holidays(year);
  if (!entries) return std::nullopt;
  NationalHolidays out{std::string(source), {}, {}};
  for (const auto& e : *entries)
    (e.kind == kMakeUpWorkdayKind ? out.workdays : out.holidays).push_back(item(e.date, e.name));
  return out;
}

}  // namespace

base::Outcome<NationalHolidays> national_holidays(int year, bool online) {
  if (!online) {
    if (auto carried = built_in(year, kBuiltinSource)) return std::move(*carried);
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kNoBuiltinTemplate, year));
  }
  // The order matters: built-in data comes last, so it answers online only when neither source
  // gave a day of the year.
  if (auto first = from_first_source(year)) return std::move(*first);
  if (auto second = from_second_source(year)) return std::move(*second);
  if (auto carried = built_in(year, kFallbackSource)) return std::move(*carried);
  return base::refuse(base::RefusalKind::unavailable, fmt::format(kNowhereTemplate, year));
}

}  // namespace timezones
