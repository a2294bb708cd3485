#include "home/start_reads.h"

#include "attendance/day/day_board.h"
#include "attendance/day_values.h"
#include "home/usage_profile.h"
#include "jobs/sync_state.h"
#include "payroll/payslips.h"
#include "payroll_runs/payroll_health.h"
#include "payroll_runs/run_staleness.h"
#include "payroll_runs/runs_view.h"

namespace home {
namespace {

// The newest payroll month with a version, with that version when it is a preview.
constexpr std::string_view kNewestRunSql =
    "SELECT month,id,status FROM payroll_runs ORDER BY month DESC,version DESC LIMIT 1";

void make_payroll_reads(db::Db& db) {
  auto newest = db.query_rows(kNewestRunSql);
  if (!newest || newest->empty()) return;
  const std::string month = newest->front().at(0).s;
  // The preview's staleness first, stored, so that the page after the next start finds it too.
  if (newest->front().at(2).s == "preview") (void)payroll_runs::store_worked_out_staleness(db, newest->front().at(1).i);
  (void)payroll_runs::payroll_runs_review(db, month);
  (void)payroll_runs::payroll_health_checks(db, month);
  (void)payroll::index_published_runs(db);
}

}  // namespace

void make_start_reads(db::Db& db) {
  (void)jobs::tally_sync_states(db);
  const UsageProfile profile = read_usage_profile(db);
  if (!profile.attendance) return;
  // As the day board asks for its first page: every person of the date is evaluated, and kept.
  (void)attendance::attendance_day_view(db, attendance::current_work_date(db), "", "all", 1, {});
  if (profile.payroll) make_payroll_reads(db);
}

}  // namespace home
