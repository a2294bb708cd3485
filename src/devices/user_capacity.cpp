#include "devices/user_capacity.h"

#include <algorithm>

#include "db/settings.h"
#include "base/parse.h"

namespace devices {
namespace {

constexpr std::string_view kCapacityKey = "user_capacity";
constexpr std::uint32_t kDefaultCapacity = 5000;
constexpr std::uint32_t kHSeriesCapacity = 1023;
constexpr std::string_view kRangeHead = "用戶位置只能 1～";
constexpr std::string_view kRangeHSeriesTail = "：系統有 H 系列卡機（AR-721H），卡機存不下更多人";
constexpr std::string_view kRangeSettingTail = "（卡機人數上限，可在「系統設定 → 使用情境與功能」調整）";

bool allowed(std::uint32_t size) {
  return std::find(USER_CAPACITY_OPTIONS.begin(), USER_CAPACITY_OPTIONS.end(), size) != USER_CAPACITY_OPTIONS.end();
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : std::string()) + parts[i];
  return out;
}

}  // namespace

std::uint32_t user_capacity_setting(db::Db& db) {
  auto v = db::read_app_setting(db, kCapacityKey);
  if (!v || !*v) return kDefaultCapacity;
  auto n = base::parse_u32(**v);
  return n && allowed(*n) ? *n : kDefaultCapacity;
}

db::Result<std::vector<std::string>> list_h_series_devices(db::Db& db) {
  auto rows = db.query_rows("SELECT name FROM configured_devices WHERE retired_at IS NULL AND model='H' ORDER BY name");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> names;
  for (const auto& r : *rows) names.push_back(r[0].s);
  return names;
}

std::uint32_t effective_user_capacity(db::Db& db) {
  auto h = list_h_series_devices(db);
  return h && !h->empty() ? kHSeriesCapacity : user_capacity_setting(db);
}

base::Outcome<void> save_user_capacity(db::Db& db, std::uint32_t size) {
  if (!allowed(size)) return base::refuse(base::RefusalKind::invalid_input, kCapacityChoiceText);
  auto h = list_h_series_devices(db);
  if (!h) return db::refused(h.error());
  if (!h->empty() && size != kHSeriesCapacity)
    return base::refuse(base::RefusalKind::conflict, "系統有 H 系列卡機（" + joined(*h, "、") + "），上限固定 1,023");
  auto people = count_people_above_position(db, size);
  if (!people) return db::refused(people.error());
  const std::int64_t above = people->count;
  if (above > 0) {
    std::vector<std::string> listed;
    for (std::uint32_t n : people->first) listed.push_back("#" + std::to_string(n));
    const std::string s = std::to_string(size);
    return base::refuse(base::RefusalKind::conflict,
                        "有 " + std::to_string(above) + " 位人員的用戶位置超過 " + s + "（" + joined(listed, "、") +
                            (above >= 6 ? "…" : "") + "），請先改到 " + s + " 以內再調整；系統不會自動搬動人員");
  }
  if (auto w = db::upsert_app_setting(db, kCapacityKey, std::to_string(size)); !w)
    return base::refuse(base::RefusalKind::storage, w.error());
  return {};
}

db::Result<base::Document> user_capacity_status(db::Db& db) {
  auto h = list_h_series_devices(db);
  if (!h) return std::unexpected(h.error());
  auto max = db.query_int("SELECT COALESCE(MAX(user_no),0) FROM users");
  if (!max) return std::unexpected(max.error());
  const std::uint32_t setting = user_capacity_setting(db);
  base::json::Array names(h->begin(), h->end());
  base::json::Array options(USER_CAPACITY_OPTIONS.begin(), USER_CAPACITY_OPTIONS.end());
  base::json::Object o;
  o["effective"] = h->empty() ? setting : kHSeriesCapacity;
  o["h_devices"] = base::json::Value(std::move(names));
  o["max_user_no"] = static_cast<long long>(max->value_or(0));
  o["options"] = base::json::Value(std::move(options));
  o["value"] = setting;
  return base::answer_with_ok(true, std::move(o));
}

std::string user_position_range_text(db::Db& db, std::uint32_t capacity) {
  auto h = list_h_series_devices(db);
  const bool h_series = capacity == kHSeriesCapacity && h && !h->empty();
  return std::string(kRangeHead) + std::to_string(capacity) +
         std::string(h_series ? kRangeHSeriesTail : kRangeSettingTail);
}

db::Result<PeopleAbove> count_people_above_position(db::Db& db, std::uint32_t limit) {
  auto count = db.query_int("SELECT COUNT(*) FROM users WHERE user_no>?1", limit);
  if (!count) return std::unexpected(count.error());
  PeopleAbove out{count->value_or(0), {}};
  if (out.count == 0) return out;
  auto rows = db.query_rows("SELECT user_no FROM users WHERE user_no>?1 ORDER BY user_no LIMIT 5", limit);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& r : *rows) out.first.push_back(static_cast<std::uint32_t>(r[0].i));
  return out;
}

base::Outcome<void> check_user_capacity(db::Db& db, std::uint32_t user_no) {
  const std::uint32_t capacity = effective_user_capacity(db);
  if (user_no > capacity) return base::refuse(base::RefusalKind::invalid_input, user_position_range_text(db, capacity));
  return {};
}

}  // namespace devices
