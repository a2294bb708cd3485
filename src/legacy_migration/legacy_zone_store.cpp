/*
 * Copies zones and holidays into the system's tables item by item: a lookup tells whether the row
 * exists, then the item is either kept or upserted, and the matching counter goes up. The first
 * storage error ends the run and is returned in place of the counts. Rows written before it are
 * not undone here, so the caller's transaction has to do that.
 */
#include "legacy_migration/legacy_zone_store.h"

#include <fmt/format.h>

#include "timezones/holidays.h"
#include "timezones/zones.h"

namespace legacy_migration {

db::Result<StoreCounts> store_legacy_zones(db::Db& db, const std::vector<legacy::LegacyZone>& zones, bool update) {
  StoreCounts counts;
  for (const auto& z : zones) {
    auto exists = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM time_zones WHERE idx=?1)", static_cast<int>(z.number));
    if (!exists) return std::unexpected(exists.error());
    const bool stored = exists->value_or(0) != 0;
    // A number listed twice finds the row its first entry stored, so create mode keeps the first
    // and update mode ends with the last.
    if (stored && !update) {
      ++counts.kept;
      continue;
    }
    timezones::Zone zone;
    zone.idx = z.number;
    zone.holiday_pass = z.holiday_pass;
    zone.link = z.link;
    zone.level = z.level;
    for (std::size_t k = 0; k < zone.days.size(); ++k) zone.days[k] = z.periods[k];
    if (auto s = timezones::upsert_time_zone(db, z.number, fmt::format(kLegacyZoneName, z.number), zone); !s)
      return std::unexpected(s.error());
    ++(stored ? counts.updated : counts.created);
  }
  return counts;
}

db::Result<StoreCounts> store_legacy_holidays(db::Db& db, const std::vector<legacy::MonthDay>& holidays, bool update,
                                              base::Date today) {
  StoreCounts counts;
  const int year = static_cast<int>(today.year());
  const unsigned month = static_cast<unsigned>(today.month());
  for (const auto& h : holidays) {
    // With today 2024-05-20, 05-01 becomes 2024-05-01 although it has passed, while 04-30 becomes
    // 2025-04-30.
    const int target = h.month >= month ? year : year + 1;
    const base::Date date{std::chrono::year{target}, std::chrono::month{h.month}, std::chrono::day{h.day}};
    // 29 February has no date in a common year; it counts as kept although nothing is stored.
    if (!date.ok()) {
      ++counts.kept;
      continue;
    }
    const std::string text = base::format_date(date);
    auto exists = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM holiday_dates WHERE date=?1)", text);
    if (!exists) return std::unexpected(exists.error());
    const bool stored = exists->value_or(0) != 0;
    if (stored && !update) {
      ++counts.kept;
      continue;
    }
    if (auto s = timezones::upsert_holiday_dates(db, {{text, std::string(kLegacyHolidayName)}}); !s)
      return std::unexpected(s.error());
    ++(stored ? counts.updated : counts.created);
  }
  return counts;
}

}  // namespace legacy_migration
