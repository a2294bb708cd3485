#include "api/holiday_routes.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"
#include "base/utf8.h"
#include "jobs/device_writes.h"
#include "timezones/holiday_calendar.h"
#include "timezones/holiday_sources.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kKindText = "日期類型無效；未儲存";
constexpr std::string_view kShiftIdText = "班別 ID 格式不正確";
constexpr std::string_view kSaveDateText = "日期格式不正確；未儲存";
constexpr std::string_view kNothingText = "沒有要儲存的日期";
constexpr std::string_view kTooManyText = "一次最多 800 天；未儲存";
constexpr std::string_view kSavedText = "已儲存在電腦";
constexpr std::string_view kSkippedTemplate = "已儲存（{} 天為今日或過去日期，僅保留門禁設定、未改寫考勤歷史）";
constexpr std::string_view kDeleteDateText = "日期格式不正確；未變更";
constexpr std::string_view kAppliedText = "假日表已下載並讀回核對";
constexpr std::string_view kYearText = "年份不正確";
constexpr std::size_t kMaxItems = 800;
constexpr std::int64_t kFirstYear = 2000;
constexpr std::int64_t kLastYear = 2099;
constexpr std::int64_t kMaxCountedYears = 3;

bool sync_flag(const http::ParamMap& form) { return http::query_value(form, "sync_attendance") == "1"; }

// The holiday lines: a date, optionally a tab and a name cut to 40 characters.
std::expected<std::vector<timezones::HolidayItem>, std::string_view> read_items(std::string_view text) {
  std::vector<timezones::HolidayItem> items;
  for (std::string_view line : base::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (base::trim_space(line).empty()) continue;
    const std::size_t tab = line.find('\t');
    auto date = timezones::parse_holiday_date(line.substr(0, tab));
    if (!date) return std::unexpected(kSaveDateText);
    timezones::HolidayItem item{base::format_date(*date), std::nullopt};
    if (tab != std::string_view::npos)
      item.name = std::string(base::utf8_prefix(base::trim_space(line.substr(tab + 1)), timezones::kHolidayNameMaxChars));
    items.push_back(std::move(item));
  }
  return items;
}

json::Value items_json(const std::vector<timezones::NationalItem>& items) {
  json::Array out;
  for (const auto& i : items) out.push_back(json::ordered({{"date", base::format_date(i.date)}, {"name", i.name}}));
  return json::Value(std::move(out));
}

}  // namespace

RouteResult list_holidays(const HttpRequest&, RequestContext& ctx) {
  auto answer = timezones::list_holidays(*ctx.db, timezones::local_today());
  if (!answer) return answer.error();
  return std::move(*answer);
}

RouteResult save_holidays(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  timezones::HolidaySave save;
  if (const std::string* kind = http::find_param(form, "kind")) save.kind = std::string(base::trim_space(*kind));
  if (save.kind != "holiday" && save.kind != "workday" && save.kind != "rest" && save.kind != "shift")
    return base::refuse(base::RefusalKind::invalid_input, kKindText).error();
  save.sync_attendance = sync_flag(form);
  if (const std::string_view shift = base::trim_space(http::query_value(form, "shift_id")); !shift.empty()) {
    auto id = base::parse_i64(shift);
    if (!id) return base::refuse(base::RefusalKind::invalid_input, kShiftIdText).error();
    save.shift_id = *id;
  }
  auto items = read_items(http::query_value(form, "items"));
  if (!items) return base::refuse(base::RefusalKind::invalid_input, items.error()).error();
  if (items->empty()) return base::refuse(base::RefusalKind::invalid_input, kNothingText).error();
  if (items->size() > kMaxItems) return base::refuse(base::RefusalKind::invalid_input, kTooManyText).error();
  save.items = std::move(*items);

  auto skipped = timezones::save_holidays(*ctx.db, save, timezones::local_today());
  if (!skipped) return skipped.error();
  if (*skipped > 0) return base::said(fmt::format(kSkippedTemplate, *skipped));
  return base::said(kSavedText);
}

RouteResult delete_holidays(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  std::vector<std::string> dates;
  for (std::string_view piece : base::split(http::query_value(form, "dates"), ',')) {
    if (base::trim_space(piece).empty()) continue;
    auto date = timezones::parse_holiday_date(piece);
    if (!date) return base::refuse(base::RefusalKind::invalid_input, kDeleteDateText).error();
    dates.push_back(base::format_date(*date));
  }
  if (auto done = timezones::delete_holidays(*ctx.db, dates, sync_flag(form), timezones::local_today()); !done)
    return done.error();
  return base::said(kSavedText);
}

RouteResult apply_holidays(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  jobs::WriteTarget target;
  target.device = std::string(http::query_value(form, "device"));
  if (const std::string* token = http::find_param(form, "preview_token")) target.preview_token = *token;
  if (!target.device.empty() && !target.preview_token)
    return base::refuse(base::RefusalKind::invalid_input, jobs::kPreviewTokenMissingText).error();

  auto results = jobs::write_holidays_to_devices(*ctx.db, ctx.devices, target);
  if (!results) return results.error();
  json::Array targets;
  bool ok = true;
  for (const auto& r : *results) {
    ok = ok && r.ok;
    targets.push_back(json::ordered({{"device", r.device}, {"ok", r.ok}, {"msg", r.msg}}));
  }
  return base::answer_with_ok(ok, json::ordered({{"msg", ok ? kAppliedText : jobs::kPartlyWrittenText},
                                                 {"targets", json::Value(std::move(targets))}}));
}

RouteResult propose_national_holidays(const HttpRequest& req, RequestContext&) {
  const http::ParamMap query = http::parse_query(req.query);
  const std::string* year_field = http::find_param(query, "year");
  auto year = year_field ? base::parse_i64(*year_field) : std::nullopt;
  if (!year || *year < kFirstYear || *year > kLastYear)
    return base::refuse(base::RefusalKind::invalid_input, kYearText).error();
  auto found = timezones::national_holidays(static_cast<int>(*year), http::query_value(query, "online") == "1");
  if (!found) return found.error();
  return base::answer_with_ok(true, json::ordered({{"year", *year},
                                                   {"source", found->source},
                                                   {"items", items_json(found->holidays)},
                                                   {"workdays", items_json(found->workdays)}}));
}

RouteResult count_holiday_years(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  const auto year = [&](std::string_view name) -> std::optional<std::int64_t> {
    const std::string* field = http::find_param(query, name);
    auto y = field ? base::parse_i64(*field) : std::nullopt;
    if (!y || *y < kFirstYear || *y > kLastYear) return std::nullopt;
    return y;
  };
  const auto from = year("from"), to = year("to");
  if (!from || !to || *to < *from || *to - *from >= kMaxCountedYears)
    return base::refuse(base::RefusalKind::invalid_input, kYearText).error();
  auto counted = timezones::holiday_days_by_year(*ctx.db, static_cast<int>(*from), static_cast<int>(*to));
  if (!counted) return db::refused(counted.error()).error();
  json::Array years;
  for (const auto& [y, days] : *counted) years.push_back(json::ordered({{"year", y}, {"days", days}}));
  return base::answer_with_ok(true, json::ordered({{"years", std::move(years)}}));
}

}  // namespace api
