#include "home/start_reads.h"

#include "attendance/day/day_board.h"
#include "attendance/day_values.h"
#include "home/usage_profile.h"
#include "jobs/sync_state.h"

namespace home {

void make_start_reads(db::Db& db) {
  (void)jobs::tally_sync_states(db);
  if (!read_usage_profile(db).attendance) return;
  // As the day board asks for its first page: every person of the date is evaluated, and kept.
  (void)attendance::attendance_day_view(db, attendance::current_work_date(db), "", "all", 1, {});
}

}  // namespace home
