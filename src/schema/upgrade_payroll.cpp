// Attendance and payroll upgrades: their seeds, leave days for requests made before leave days
// existed, the withholding method of bonuses, and the origin of rows the old trial wrote.
#include <string>

#include <fmt/format.h>

#include "schema/upgrade.h"
#include "schema/upgrade_markers.h"

namespace schema {
namespace {

struct Seed {
  std::string_view key;
  std::string_view value;
};

constexpr Seed kWorkbenchRevision = {"attendance_workbench_revision", "0"};
constexpr Seed kAttendanceSeeds[] = {{"attendance_day_cutoff", "03:59"}, {"attendance_leave_day_minutes", "480"}};

// Keeps the every-open bonus fix off a scan of all payroll items. Created after the rebuilds of
// step 31, which would drop it.
constexpr std::string_view kMonthlyBonusIndex =
    "CREATE INDEX IF NOT EXISTS payroll_items_bonus_monthly ON payroll_items(id) "
    "WHERE kind='bonus' AND withholding_method='monthly_table'";

// Has its own name because it is the one trial label whose rows must be earnings; the others must
// be deductions.
constexpr std::string_view kTrialOvertimeLabel = "加班費（考勤試算）";
// These go into the SQL between single quotes without escaping, so a label must not contain one.
constexpr std::string_view kTrialLabels[] = {kTrialOvertimeLabel, "病假半薪扣款（考勤試算）",
                                             "病假逾 30 日不支薪扣款（考勤試算）", "事假不支薪扣款（考勤試算）"};

// INSERT OR IGNORE, read first so that a stored value costs no write.
db::Status seed(db::Db& db, const Seed& s) {
  auto present = db.query_int("SELECT EXISTS(SELECT 1 FROM app_settings WHERE key=?1)", s.key);
  if (!present) return std::unexpected(present.error());
  if (present->value_or(0) != 0) return {};
  auto r = db.run("INSERT OR IGNORE INTO app_settings(key,value) VALUES(?1,?2)", s.key, s.value);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The recursion starts with each request's start_date and adds a day while day<end_date: a request
// from the 1st to the 3rd gives three rows. The start row comes before that test, so a request
// whose end_date is null or not later than its start still gives one. Each row is one unit over
// minutes 0 to 1440, a whole day, and OR IGNORE keeps rows that already exist.
db::Status expand_leave_days(db::Db& db) {
  return db.exec(
      "INSERT OR IGNORE INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units,slot_start,slot_end) "
      "WITH RECURSIVE d(request_id,user_no,leave_type,day,end_date) AS ("
      "SELECT id,user_no,leave_type,start_date,end_date FROM attendance_leave_requests "
      "UNION ALL SELECT request_id,user_no,leave_type,date(day,'+1 day'),end_date FROM d WHERE day<end_date) "
      "SELECT request_id,user_no,leave_type,day,1,0,1440 FROM d");
}

// Splits 'manual' rows in two passes, and their order matters. The first takes only rows that
// match the trial's output in every column tested, such as payment_date '2024-05-01' for month
// '2024-05'. The second marks what is left with a trial-like label or note as 'unknown'. Run the
// other way round, it would take the first pass's rows too, since their labels all contain 考勤試算.
db::Status classify_trial_items(db::Db& db) {
  std::string labels;
  for (auto label : kTrialLabels) labels += fmt::format("{}'{}'", labels.empty() ? "" : ",", label);
  return db.exec(fmt::format(
      "UPDATE payroll_items SET origin='legacy_import' WHERE origin='manual' AND label IN ({0}) "
      "AND note LIKE '考勤月結 v%' AND note LIKE '%僅供試算' AND payment_date=month||'-01' "
      "AND withholding_method='monthly_table' AND nhi_company_salary=0 AND nhi_employee_bonus=0 "
      "AND kind=CASE WHEN label='{1}' THEN 'earning' ELSE 'deduction' END;\n"
      "UPDATE payroll_items SET origin='unknown' WHERE origin='manual' AND (label LIKE '%考勤試算%' OR note LIKE '%考勤月結%');",
      labels, kTrialOvertimeLabel));
}

}  // namespace

db::Status seed_workbench_revision(db::Db& db) { return seed(db, kWorkbenchRevision); }

db::Status seed_attendance_settings(db::Db& db) {
  // Each key is checked on its own, so a file holding just one of them still gets the other.
  for (const auto& s : kAttendanceSeeds)
    if (auto r = seed(db, s); !r) return r;
  return {};
}

db::Status fix_bonus_withholding(db::Db& db) {
  // The same two conditions as kMonthlyBonusIndex, which lets SQLite answer from that index;
  // change them together.
  auto due = db.query_int("SELECT EXISTS(SELECT 1 FROM payroll_items WHERE kind='bonus' AND withholding_method='monthly_table')");
  if (!due) return std::unexpected(due.error());
  if (due->value_or(0) == 0) return {};
  // Changed rows no longer match the probe, so the next open returns before this write.
  return db.exec("UPDATE payroll_items SET withholding_method='nonmonthly_5' WHERE kind='bonus' AND withholding_method='monthly_table'");
}

db::Status create_payroll_fix_indexes(db::Db& db) { return db.exec(kMonthlyBonusIndex); }

db::Status migrate_leave_days_backfill(db::Db& db) {
  return run_once(db, kLeaveDaysBackfillV1, MarkerForm::PendingThenApplied, true,
                           [&] { return expand_leave_days(db); });
}

db::Status migrate_payroll_item_origin(db::Db& db) {
  return run_once(db, kPayrollItemOriginV1, MarkerForm::AppliedFirst, true,
                           [&] { return classify_trial_items(db); });
}

}  // namespace schema
