#include "capacity.h"

#include <algorithm>

#include "db/settings.h"
#include "web/params.h"

namespace capacity {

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

}  // namespace capacity
