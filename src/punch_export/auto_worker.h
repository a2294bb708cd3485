// The automatic punch export worker: one thread for the life of the process that wakes on
// changed punch dates, on a settings save or every 15 seconds, decides which dates are due under
// the real-time, daily and interval modes, and runs one pass for them. Failed dates are caught
// up from the stored status; after a failed pass it holds back for a minute unless the settings
// are saved again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

#include "base/parse.h"
#include "db/connect.h"
#include "punch_export/auto_pass.h"
#include "punch_export/export_settings.h"
#include "punch_export/punch_query.h"

namespace punch_export {

// What the worker keeps between its cycles and never stores.
struct WorkerState {
  std::set<base::Date> own;             // changed dates taken from the shared set
  std::optional<PunchTime> failed_at;   // local time of the last failed pass
  std::uint64_t generation_seen = 0;
};

struct WorkerPauses {
  std::chrono::milliseconds idle_wait{15000};   // the longest wait for a change
  std::chrono::milliseconds burst_pause{1500};  // lets a burst of punches become one pass
};

// The state at start: yesterday and today count as changed, so that punches stored just before
// a restart still reach the files in real time.
WorkerState start_worker_state(const PunchTime& now);

// Waits for a change (or the idle time), notes a new generation (which ends the back-off) and
// takes the changed dates, twice around the burst pause.
void take_changed_dates(WorkerState& state, const WorkerPauses& pauses);

struct DueDates {
  std::set<base::Date> dates;
  PassTrigger trigger;
};

// The dates due now under the modes, with the label of the first trigger that fired (daily,
// real-time, interval) and which of daily and interval fired.
DueDates evaluate_triggers(const AutoExportSettings& modes, const AutoExportStatus& status,
                           const std::set<base::Date>& changed, const PunchTime& now);

enum class CycleOutcome { no_database, not_configured, held_back, nothing_due, passed, failed };

// One cycle after the changes were taken: the stored settings and status, the triggers and at
// most one pass, on a connection of its own.
CycleOutcome run_worker_cycle(const db::Connect& connect, WorkerState& state);

// Whole seconds from `from` to `to`, both local calendar times; negative when `to` is earlier.
std::int64_t seconds_between(const PunchTime& from, const PunchTime& to);

// The program clock's local time now.
PunchTime local_time_now();

}  // namespace punch_export
