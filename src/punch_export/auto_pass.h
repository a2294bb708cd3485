// One pass of the automatic export: the due dates become date ranges, each range's punch files
// go into the export folder, and the outcome is recorded in the automatic export status.
#pragma once

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parse.h"
#include "db/sqlite.h"
#include "punch_export/export_settings.h"
#include "punch_export/punch_query.h"

namespace punch_export {

inline constexpr std::string_view kTriggerDaily = "daily";
inline constexpr std::string_view kTriggerRealtime = "realtime";
inline constexpr std::string_view kTriggerInterval = "interval";
inline constexpr std::string_view kTriggerManual = "manual";

using DateRange = std::pair<base::Date, base::Date>;  // first and last day, both included

// The ranges of a pass, ascending: one per date for the spreadsheet layout and for day files,
// one per month for month files, and one for all dates of a fixed file name (at most 367 days,
// the latest dates kept).
std::vector<DateRange> export_ranges(const SavedSettings& settings, const std::set<base::Date>& due);

struct PassTrigger {
  std::string_view label;  // the first trigger that fired: daily, realtime or interval
  bool daily = false;      // the daily trigger fired
  bool interval = false;   // the interval trigger fired
};

// Writes the punch files of the due dates and stores the outcome in the status. True when the
// pass succeeded (also when its ranges held no punch at all).
bool run_auto_punch_export(db::Db& db, const SavedSettings& settings, const std::set<base::Date>& due,
                           const PassTrigger& trigger, const PunchTime& now);

// "YYYY-MM-DD HH:MM:SS".
std::string local_stamp_text(const PunchTime& t);

}  // namespace punch_export
