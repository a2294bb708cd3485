// The day's passes on the home page: allowed access events since the start of the day, and the
// people among them. Kept per database file for every connection of the process and brought up
// to date from the events added since, while access_event_watch's stamp, the schema and the day
// are unchanged; counted afresh otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite.h"

namespace home {

struct TodayPasses {
  std::int64_t passes = 0;   // events since day_start whose name begins with the allowed head
  std::int64_t present = 0;  // distinct positive person numbers among them
  bool operator==(const TodayPasses&) const = default;
};

// `day_start` is "YYYY-MM-DD 00:00:00" of the local day; one snapshot for every read.
db::Result<TodayPasses> today_passes(db::Db& db, const std::string& day_start);
// The same counted afresh, neither served from nor kept for later reads.
db::Result<TodayPasses> count_today_passes(db::Db& db, const std::string& day_start);

}  // namespace home
