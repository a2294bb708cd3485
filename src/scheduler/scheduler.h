// The 30-second scheduler: trusted time, clock synchronisation, daily backup and digests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/connect.h"
#include "platform/clock.h"

namespace scheduler {

inline constexpr int kLowestPlausibleYear = 2026;

// Thread body, started by event collection.
void schedule_loop(db::Connect connect);

// A saved time of day: exactly "HH:MM" in ASCII digits, hour 00 to 23, minute 00 to 59; the text
// is not trimmed.
bool is_valid_hhmm(std::string_view text);

// Whether the host's local year is 2026 or later; no clock is written to a card machine without.
bool host_clock_plausible();

// The configured times due at `at`: not after its "HH:MM" and at most 9 whole minutes before it.
// The window does not wrap over midnight.
std::vector<std::string> due_clock_slots(const std::vector<std::string>& times, const platform::LocalTime& at);

// What one pass calls beyond its own bookkeeping; tests put fakes here.
struct ScheduleSteps {
  std::function<void()> check_trusted_time;
  std::function<base::Outcome<void>(db::Db&)> ensure_second_backup_location;
  std::function<void(const std::string& today)> run_daily_backup;
  std::function<void(const std::string& today)> send_daily_digest;
  std::function<void(const std::string& slot, const std::string& today, bool startup)> run_clock_sync;
};
ScheduleSteps default_schedule_steps(const db::Connect& connect);

struct SchedulerState {
  bool first_pass_done = false;  // set by every pass that could open the database
};

// One pass of the loop.
void schedule_pass(const db::Connect& connect, SchedulerState& state, const ScheduleSteps& steps);

}  // namespace scheduler
