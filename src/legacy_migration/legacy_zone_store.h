// The older client's time zones and general holidays written into the system's own tables, as
// two steps of a migration's transaction. Create mode keeps what is stored; update mode rewrites
// it under the migration's names.
#pragma once

#include <cstddef>
#include <vector>

#include "base/parse.h"
#include "db/sqlite.h"
#include "legacy/zone_files.h"

namespace legacy_migration {

struct StoreCounts {
  std::size_t created = 0;
  std::size_t updated = 0;
  std::size_t kept = 0;
};

inline constexpr const char* kLegacyZoneName = "701 時段 {:02}";
inline constexpr const char* kLegacyHolidayName = "701 假日";

db::Result<StoreCounts> store_legacy_zones(db::Db& db, const std::vector<legacy::LegacyZone>& zones, bool update);

// Each month and day lands in the twelve months that begin with the month of `today`.
db::Result<StoreCounts> store_legacy_holidays(db::Db& db, const std::vector<legacy::MonthDay>& holidays, bool update,
                                              base::Date today);

}  // namespace legacy_migration
