/*
 * Keeps the automatic synchronisation settings under three app setting keys and turns them into
 * the schedule and the console's answer. Loading starts from the defaults and replaces what the
 * stored keys give, so a database without them still reads as a complete schedule. Saving checks
 * the whole list before its first write, so a refused list changes nothing. The console's answer
 * is built on the same load, joined with the newest rows of `clock_sync_runs`.
 */
#include "scheduler/clock_schedule.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/strings.h"
#include "db/settings.h"
#include "scheduler/scheduler.h"

namespace scheduler {
namespace {

constexpr std::string_view kBadTimeTemplate = "時間「{}」格式須為 HH:MM";
constexpr std::string_view kOn = "1";
constexpr std::string_view kOff = "0";
constexpr std::size_t kRunsShown = 5;

// A missing key gives the caller's default, but a stored value is on only when it is exactly "1":
// "true" or an empty text reads as off. A failed read is passed on, not taken for the default.
db::Result<bool> read_flag(db::Db& db, std::string_view key, bool when_missing) {
  auto v = db::read_app_setting(db, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return when_missing;
  return **v == kOn;
}

}  // namespace

ClockSchedule default_clock_schedule() { return ClockSchedule{{"00:00"}, true, false}; }

db::Result<ClockSchedule> load_clock_schedule(db::Db& db) {
  ClockSchedule s = default_clock_schedule();
  auto enabled = read_flag(db, kClockSyncEnabledKey, s.enabled);
  if (!enabled) return std::unexpected(enabled.error());
  auto startup = read_flag(db, kClockSyncStartupKey, s.at_startup);
  if (!startup) return std::unexpected(startup.error());
  auto times = db::read_app_setting(db, kClockSyncTimesKey);
  if (!times) return std::unexpected(times.error());
  s.enabled = *enabled;
  s.at_startup = *startup;
  // A stored but empty list stays empty: the default "00:00" is cleared and nothing takes its
  // place, unlike a key that was never written.
  if (*times) {
    s.times.clear();
    for (std::string_view piece : base::split(**times, ','))
      if (!piece.empty()) s.times.emplace_back(piece);
  }
  return s;
}

base::Outcome<void> save_clock_schedule(db::Db& db, std::vector<std::string> times, bool enabled,
                                        bool at_startup) {
  if (times.size() > kMaxClockTimes) return base::refuse(base::RefusalKind::invalid_input, kTooManyTimesText);
  for (const std::string& t : times)
    if (!is_valid_hhmm(t)) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadTimeTemplate, t));
  // std::unique drops only neighbours that are equal, so the sort has to come first: "18:00",
  // "08:30", "18:00" is stored as "08:30,18:00".
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::string joined;
  for (const std::string& t : times) {
    if (!joined.empty()) joined += ',';
    joined += t;
  }
  // The views in this table point into `joined`, which must be complete before the table is built
  // and stay unchanged until the loop ends.
  const std::pair<std::string_view, std::string_view> writes[] = {{kClockSyncEnabledKey, enabled ? kOn : kOff},
                                                                   {kClockSyncStartupKey, at_startup ? kOn : kOff},
                                                                   {kClockSyncTimesKey, joined}};
  for (const auto& [key, value] : writes)
    if (auto r = db::upsert_app_setting(db, key, value); !r) return base::refuse(base::RefusalKind::storage, r.error());
  return {};
}

db::Result<base::Document> clock_schedule_api(db::Db& db) {
  auto schedule = load_clock_schedule(db);
  if (!schedule) return std::unexpected(schedule.error());
  // A run's row exists from its claim on, so a run still at work can show here before its totals
  // are stored.
  auto rows = db.query_rows(
      "SELECT slot,run_date,started_at,ok,failed,detail FROM clock_sync_runs ORDER BY id DESC LIMIT ?1",
      static_cast<std::int64_t>(kRunsShown));
  if (!rows) return std::unexpected(rows.error());
  base::json::Array times(schedule->times.begin(), schedule->times.end());
  base::json::Array runs;
  for (const db::Row& r : *rows) {
    runs.push_back(base::json::ordered({{"slot", r[0].s},
                                        {"date", r[1].s},
                                        {"started_at", r[2].s},
                                        {"ok", r[3].i},
                                        {"failed", r[4].i},
                                        {"detail", r[5].s}}));
  }
  return base::answer_with_ok(true, base::json::ordered({{"enabled", schedule->enabled},
                                                         {"at_startup", schedule->at_startup},
                                                         {"times", std::move(times)},
                                                         {"runs", std::move(runs)}}));
}

}  // namespace scheduler
