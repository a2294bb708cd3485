#include "punch_export/auto_worker.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "attendance/day_values.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "punch_export/auto_status.h"
#include "punches/changed_dates.h"
#include "punch_export/export_settings_rules.h"
#include "punch_export/list_ops.h"
#include "punch_export/punch_export.h"

namespace punch_export {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kBackOffSeconds = 60;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t civil_seconds(const PunchTime& t) {
  return static_cast<std::int64_t>(chr::sys_days(t.date).time_since_epoch().count()) * kSecondsPerDay +
         t.hour * kSecondsPerHour + t.minute * kSecondsPerMinute + t.second;
}

bool configured(const AutoExportSettings& a) {
  return (a.realtime || a.daily || a.interval) && !base::trim_space(a.dir).empty();
}

// "%Y-%m-%d %H:%M:%S" only.
std::optional<PunchTime> read_stamp(std::string_view text) {
  if (std::count(text.begin(), text.end(), ':') != 2) return std::nullopt;
  return parse_punch_datetime(text);
}

void note_generation(const punches::ChangedPunchDates& c, WorkerState& s) {
  if (c.generation == s.generation_seen) return;
  s.failed_at.reset();
  s.generation_seen = c.generation;
}

}  // namespace

std::int64_t seconds_between(const PunchTime& from, const PunchTime& to) {
  return civil_seconds(to) - civil_seconds(from);
}

PunchTime local_time_now() {
  const platform::LocalTime t = platform::local_now();
  return PunchTime{base::Date{chr::year(t.year), chr::month(static_cast<unsigned>(t.month)),
                              chr::day(static_cast<unsigned>(t.day))},
                   static_cast<std::uint8_t>(t.hour), static_cast<std::uint8_t>(t.minute),
                   static_cast<std::uint8_t>(t.second)};
}

WorkerState start_worker_state(const PunchTime& now) {
  WorkerState s;
  s.own = {base::Date{chr::sys_days(now.date) - chr::days(1)}, now.date};
  return s;
}

void take_changed_dates(WorkerState& s, const WorkerPauses& pauses) {
  punches::ChangedPunchDates& c = punches::changed_punch_dates();
  std::unique_lock lock(c.mu);
  if (c.dates.empty() && c.generation == s.generation_seen)
    c.cv.wait_for(lock, pauses.idle_wait, [&] { return !c.dates.empty() || c.generation != s.generation_seen; });
  note_generation(c, s);
  if (c.dates.empty()) return;
  s.own.merge(c.dates);
  c.dates.clear();
  lock.unlock();
  std::this_thread::sleep_for(pauses.burst_pause);
  lock.lock();
  note_generation(c, s);
  s.own.merge(c.dates);
  c.dates.clear();
}

DueDates evaluate_triggers(const AutoExportSettings& modes, const AutoExportStatus& status,
                           const std::set<base::Date>& changed, const PunchTime& now) {
  const std::vector<base::Date> pending_list = dates_from_texts(status.pending_days);
  const std::set<base::Date> pending(pending_list.begin(), pending_list.end());
  DueDates due;
  auto fired = [&](std::string_view label) {
    if (due.trigger.label.empty()) due.trigger.label = label;
  };
  if (modes.daily && status.last_daily_date != base::format_date(now.date) &&
      now.hour * 60 + now.minute >= attendance::parse_hhmm_minutes(modes.daily_time).value_or(0)) {
    fired(kTriggerDaily);
    due.trigger.daily = true;
    due.dates.insert(base::Date{chr::sys_days(now.date) - chr::days(1)});
    due.dates.insert(now.date);
    due.dates.insert(pending.begin(), pending.end());
  }
  if (modes.realtime && (!changed.empty() || !pending.empty())) {
    fired(kTriggerRealtime);
    due.dates.insert(changed.begin(), changed.end());
    due.dates.insert(pending.begin(), pending.end());
  }
  if (modes.interval) {
    bool recent = false;
    if (auto last = read_stamp(status.last_interval_at)) {
      const std::int64_t since = seconds_between(*last, now);
      recent = since >= 0 && since < static_cast<std::int64_t>(modes.interval_minutes) * kSecondsPerMinute;
    }
    if (!recent || !pending.empty()) {
      fired(kTriggerInterval);
      due.trigger.interval = true;
      due.dates.insert(now.date);
      due.dates.insert(pending.begin(), pending.end());
    }
  }
  return due;
}

CycleOutcome run_worker_cycle(const db::Connect& connect, WorkerState& s) {
  const PunchTime now = local_time_now();
  auto db = connect();
  if (!db) return CycleOutcome::no_database;
  auto loaded = load_punch_export_settings(*db);
  if (!loaded) return CycleOutcome::no_database;
  if (!*loaded || !configured((*loaded)->auto_export)) {
    s.own.clear();
    return CycleOutcome::not_configured;
  }
  const SavedSettings& settings = **loaded;
  if (s.failed_at) {
    const std::int64_t since = seconds_between(*s.failed_at, now);
    if (since >= 0 && since < kBackOffSeconds) return CycleOutcome::held_back;
  }
  if (!settings.auto_export.realtime) s.own.clear();
  const DueDates due = evaluate_triggers(settings.auto_export, load_auto_export_status(*db), s.own, now);
  if (due.dates.empty()) return CycleOutcome::nothing_due;
  const bool ok = run_auto_punch_export(*db, settings, due.dates, due.trigger, now);
  s.own.clear();
  if (ok) s.failed_at.reset();
  else s.failed_at = now;
  return ok ? CycleOutcome::passed : CycleOutcome::failed;
}

void auto_punch_export_worker(db::Connect connect) {
  WorkerState state = start_worker_state(local_time_now());
  const WorkerPauses pauses;
  for (;;) {
    try {
      take_changed_dates(state, pauses);
      (void)run_worker_cycle(connect, state);
    } catch (const std::exception&) {
      // The worker outlives a failed cycle; the next one starts from the stored state.
    }
  }
}

}  // namespace punch_export
