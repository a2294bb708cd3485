/*
 * Runs the background loop that starts the timed jobs. schedule_loop builds the steps once and
 * keeps one SchedulerState across passes; schedule_pass picks the steps to call from one reading
 * of the local time. Work tied to program start hangs on that state, which is set only at the end
 * of a pass, so a pass that cannot open the database leaves that work to the next one.
 */
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "backup_restore/scheduled_backup.h"
#include "base/parse.h"
#include "db/settings.h"
#include "scheduler/clock_schedule.h"
#include "scheduler/clock_sync.h"
#include "scheduler/daily_digest.h"
#include "scheduler/scheduler.h"
#include "scheduler/trusted_time.h"

namespace scheduler {
namespace {

using namespace std::chrono_literals;

constexpr auto kPassPause = 30s;
constexpr std::string_view kSecondLocationFailed = "無法決定第二份備份位置：{}\n";
constexpr std::uint64_t kRecentUpdateSeconds = 120;
constexpr std::string_view kBackupFrom = "02:00";
constexpr int kDigestFromSeconds = 9 * 3600;
constexpr std::string_view kDateTemplate = "{:04}-{:02}-{:02}";
constexpr std::string_view kHhmmTemplate = "{:02}:{:02}";
constexpr std::string_view kStartupSlotTemplate = "startup {:02}:{:02}:{:02}";

// An update that finished or was still being applied this recently; a failed read counts as one.
bool recent_update(db::Db& db) {
  const std::uint64_t now = db::unix_now();
  // The subtraction is unsigned and would wrap for a clock reading below 120, so such a reading
  // gives 0 instead.
  const std::int64_t since = now > kRecentUpdateSeconds ? static_cast<std::int64_t>(now - kRecentUpdateSeconds) : 0;
  auto found = db.query_int(
      "SELECT 1 FROM update_runs WHERE (state='success' AND finished_at>=?1) OR (state='applying' AND "
      "started_at>=?1) LIMIT 1",
      since);
  return !found || found->has_value();
}

}  // namespace

ScheduleSteps default_schedule_steps(const db::Connect& connect) {
  ScheduleSteps s;
  // The lambda holds its own copy of connect, so it does not depend on the reference parameter.
  // The outcome is dropped: a refusal does not stop the pass.
  s.check_trusted_time = [connect] { (void)scheduler::check_trusted_time(connect, default_time_sources()); };
  s.ensure_second_backup_location = [](db::Db& db) { return backup_restore::ensure_secondary_dir_default(db); };
  s.run_daily_backup = [connect](const std::string&) { backup_restore::run_daily_backup(connect); };
  s.send_daily_digest = [connect](const std::string& today) {
    if (const auto date = base::parse_iso_date(today)) scheduler::send_daily_digest(connect, *date);
  };
  s.run_clock_sync = [connect](const std::string& slot, const std::string& today, bool startup) {
    scheduler::run_clock_sync(connect, slot, today, startup);
  };
  return s;
}

void schedule_pass(const db::Connect& connect, SchedulerState& state, const ScheduleSteps& steps) {
  if (!host_clock_plausible()) steps.check_trusted_time();

  ClockSchedule schedule = default_clock_schedule();
  platform::LocalTime at;
  bool recent = false;
  {
    auto db = connect();
    if (!db) return;
    if (!state.first_pass_done) {
      if (auto chosen = steps.ensure_second_backup_location(*db); !chosen)
        fmt::print(stderr, kSecondLocationFailed, chosen.error().text);
    }
    if (auto loaded = load_clock_schedule(*db)) schedule = std::move(*loaded);
    // Read once, so the date, the slot texts and the due times below describe the same moment.
    at = platform::local_now();
    if (!state.first_pass_done) recent = recent_update(*db);
  }
  const std::string today = fmt::format(kDateTemplate, at.year, at.month, at.day);
  const std::string hhmm = fmt::format(kHhmmTemplate, at.hour, at.minute);
  const int seconds_of_day = at.hour * 3600 + at.minute * 60 + at.second;

  // Zero-padded texts of equal length compare in time order: "01:59" is below "02:00". Later
  // passes of the day call the step again, as nothing here remembers an earlier call.
  if (hhmm >= kBackupFrom) steps.run_daily_backup(today);
  if (seconds_of_day >= kDigestFromSeconds) steps.send_daily_digest(today);

  // The host clock is read again after the steps above. A plausible answer from another source
  // does not open this gate; only the host's own year does.
  const bool writes_allowed = host_clock_plausible();
  if (!state.first_pass_done && schedule.enabled && schedule.at_startup && !recent && writes_allowed)
    steps.run_clock_sync(fmt::format(kStartupSlotTemplate, at.hour, at.minute, at.second), today, true);
  if (schedule.enabled) {
    // Slots handed over are not remembered here, so a due slot is passed on again by each pass
    // that falls in its window.
    for (const std::string& slot : due_clock_slots(schedule.times, at))
      if (writes_allowed) steps.run_clock_sync(slot, today, false);
  }
  state.first_pass_done = true;
}

void schedule_loop(db::Connect connect) {
  const ScheduleSteps steps = default_schedule_steps(connect);
  SchedulerState state;
  for (;;) {
    schedule_pass(connect, state, steps);
    std::this_thread::sleep_for(kPassPause);
  }
}

}  // namespace scheduler
