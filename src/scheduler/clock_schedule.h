// The clock synchronisation schedule the console edits (up to four times of day and two
// switches) and the run history it shows.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace scheduler {

inline constexpr std::string_view kClockSyncEnabledKey = "clock_sync_enabled";
inline constexpr std::string_view kClockSyncStartupKey = "clock_sync_startup";
inline constexpr std::string_view kClockSyncTimesKey = "clock_sync_times";
inline constexpr std::size_t kMaxClockTimes = 4;
inline constexpr std::string_view kTooManyTimesText = "最多 4 組校時時間";
inline constexpr std::string_view kScheduleSavedText = "自動校時設定已儲存";

struct ClockSchedule {
  std::vector<std::string> times;  // "HH:MM" in stored order
  bool enabled = true;
  bool at_startup = false;
  bool operator==(const ClockSchedule&) const = default;
};

// "00:00", enabled, not at start-up: what a missing key gives.
ClockSchedule default_clock_schedule();

// The stored times split at ",", empty pieces dropped, nothing trimmed or checked.
db::Result<ClockSchedule> load_clock_schedule(db::Db& db);

// Refuses more than four times (counted before duplicates go) and the first time that is not
// "HH:MM"; stores the times sorted and without duplicates. The first store that fails ends the
// save with its text.
base::Outcome<void> save_clock_schedule(db::Db& db, std::vector<std::string> times, bool enabled,
                                        bool at_startup);

// The answer of the schedule read: the schedule and the five newest runs.
db::Result<base::Document> clock_schedule_api(db::Db& db);

}  // namespace scheduler
