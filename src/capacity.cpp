#include "capacity.h"

#include <algorithm>

#include "db/settings.h"
#include "web/params.h"

namespace capacity {
namespace {

constexpr std::string_view kRangeHead = "用戶位置只能 1～";
constexpr std::string_view kRangeHSeriesTail = "：系統有 H 系列卡機（AR-721H），卡機存不下更多人";
constexpr std::string_view kRangeSettingTail = "（卡機人數上限，可在「系統設定 → 使用情境與功能」調整）";

}  // namespace

std::uint32_t user_capacity_setting(db::Db& db) {
  auto stored = db::read_app_setting(db, "user_capacity");
  if (!stored || !*stored) return kDefaultUserCapacity;
  auto n = web::parse_u32(**stored);
  if (!n || std::find(USER_CAPACITY_OPTIONS.begin(), USER_CAPACITY_OPTIONS.end(), *n) == USER_CAPACITY_OPTIONS.end())
    return kDefaultUserCapacity;
  return *n;
}

db::Result<std::vector<std::string>> list_h_series_devices(db::Db& db) {
  auto rows = db.query_rows("SELECT name FROM configured_devices WHERE retired_at IS NULL AND model='H' ORDER BY name");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> names;
  names.reserve(rows->size());
  for (auto& r : *rows) names.push_back(std::move(r[0].s));
  return names;
}

std::uint32_t effective_user_capacity(db::Db& db) {
  auto h = list_h_series_devices(db);
  if (h && !h->empty()) return kHSeriesUserCapacity;
  return user_capacity_setting(db);
}

std::string user_position_range_text(db::Db& db, std::uint32_t capacity) {
  auto h = list_h_series_devices(db);
  const bool h_series = capacity == kHSeriesUserCapacity && h && !h->empty();
  return std::string(kRangeHead) + std::to_string(capacity) +
         std::string(h_series ? kRangeHSeriesTail : kRangeSettingTail);
}

std::expected<void, std::string> check_user_capacity(db::Db& db, std::uint32_t user_no) {
  const std::uint32_t capacity = effective_user_capacity(db);
  if (user_no > capacity) return std::unexpected(user_position_range_text(db, capacity));
  return {};
}

}  // namespace capacity
