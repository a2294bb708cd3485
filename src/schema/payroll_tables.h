// Table and index statements of payroll: official rate tables, effective-dated pay profiles,
// one-off and recurring items, minimum wages, per-month insurance overrides, payroll runs and
// payslip reads. Money is an integer amount of New Taiwan dollars. The open sequence executes
// them in steps 23, 24, 31 and 32; the person-link triggers and views come later.
//
// Tables:  payroll_source_versions_table, payroll_profiles_table, payroll_items_table,
//          payroll_runs_table, payroll_recurring_items_table, payroll_minimum_wages_table,
//          payroll_month_overrides_table, payroll_payslip_reads_table, payroll_change_watch_table
//          (with its triggers, the last step of the open sequence), payroll_runs_watch_table
//          (the same) and payroll_kept_staleness_table
// Indexes: payroll_source_versions_latest_index, payroll_profiles_effective_index,
//          payroll_profiles_person_eff_index, payroll_profiles_unlinked_eff_index,
//          payroll_items_month_index, payroll_runs_month_index, payroll_recurring_person_index,
//          payroll_month_overrides_person_month_index,
//          payroll_month_overrides_unlinked_month_index
// Columns appended to every file after the table statement (declaration after ADD COLUMN):
//          payroll_runs_published_at_column, payroll_runs_published_by_column
//
// The rebuilds of older files (steps 23 and 31) create these same statements under a work name
// and test the stored text of the old one, so the current statements must never match those
// tests: no CHECK on source_key and no UNIQUE(source_key,sha256), no UNIQUE(user_no,effective_from)
// and no PRIMARY KEY(user_no,month); 'revoked' and 'adjustment' must stay in them.
// `users` and `person_identity` belong to the people family and must exist before these run.
#pragma once

#include <array>
#include <string_view>

namespace schema {

inline constexpr std::string_view payroll_source_versions_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_source_versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_key TEXT NOT NULL,
  source_title TEXT NOT NULL,
  source_url TEXT NOT NULL,
  payload BLOB NOT NULL,
  sha256 TEXT NOT NULL,
  record_count INTEGER NOT NULL CHECK(record_count>0),
  effective_from TEXT NOT NULL DEFAULT '',
  applicable_from TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','active','superseded','revoked')),
  retrieved_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT))sql";
inline constexpr std::string_view payroll_source_versions_latest_index =
    "CREATE INDEX IF NOT EXISTS payroll_source_versions_latest ON payroll_source_versions(source_key,id DESC)";

// A change is a new row; one profile per person and effective date is kept by the two partial
// unique indexes below, for rows linked to an identity and for rows not yet linked.
inline constexpr std::string_view payroll_profiles_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_profiles(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL REFERENCES users(user_no),
  effective_from TEXT NOT NULL,
  base_salary INTEGER NOT NULL CHECK(base_salary>=0),
  pay_type TEXT NOT NULL DEFAULT 'monthly' CHECK(pay_type IN ('monthly','daily','hourly','part_time')),
  daily_rate INTEGER NOT NULL DEFAULT 0 CHECK(daily_rate BETWEEN 0 AND 1000000000),
  hourly_rate INTEGER NOT NULL DEFAULT 0 CHECK(hourly_rate BETWEEN 0 AND 1000000000),
  labor_wage INTEGER NOT NULL CHECK(labor_wage>=0),
  disaster_wage INTEGER NOT NULL DEFAULT 0 CHECK(disaster_wage>=0),
  health_wage INTEGER NOT NULL CHECK(health_wage>=0),
  pension_wage INTEGER NOT NULL CHECK(pension_wage>=0),
  health_dependents INTEGER NOT NULL DEFAULT 0 CHECK(health_dependents BETWEEN 0 AND 3),
  tax_dependents INTEGER NOT NULL DEFAULT 0 CHECK(tax_dependents BETWEEN 0 AND 11),
  monthly_withholding_method TEXT NOT NULL DEFAULT 'table' CHECK(monthly_withholding_method IN ('table','five_percent')),
  tax_residency TEXT NOT NULL DEFAULT 'unverified' CHECK(tax_residency IN ('resident','nonresident','unverified')),
  employer_pension_rate REAL NOT NULL DEFAULT 6 CHECK(employer_pension_rate BETWEEN 6 AND 100),
  voluntary_pension_rate REAL NOT NULL DEFAULT 0 CHECK(voluntary_pension_rate BETWEEN 0 AND 6),
  disaster_rate_bp INTEGER NOT NULL DEFAULT 0 CHECK(disaster_rate_bp BETWEEN 0 AND 200),
  work_time_type TEXT NOT NULL DEFAULT 'full_time' CHECK(work_time_type IN ('full_time','part_time')),
  labor_status TEXT NOT NULL DEFAULT 'standard' CHECK(labor_status IN ('standard','disaster_only','other_unit','none')),
  health_status TEXT NOT NULL DEFAULT 'standard' CHECK(health_status IN ('standard','other_unit','none')),
  pension_status TEXT NOT NULL DEFAULT 'standard' CHECK(pension_status IN ('standard','none')),
  grade_overrides TEXT NOT NULL DEFAULT '',
  insured_from TEXT NOT NULL DEFAULT '',
  included INTEGER NOT NULL DEFAULT 1 CHECK(included IN (0,1)),
  exception_note TEXT NOT NULL DEFAULT '',
  person_id INTEGER,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view payroll_profiles_effective_index =
    "CREATE INDEX IF NOT EXISTS payroll_profiles_effective ON payroll_profiles(user_no,effective_from DESC)";
// Step 31, after the rebuild checks.
inline constexpr std::string_view payroll_profiles_person_eff_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS payroll_profiles_person_eff ON payroll_profiles(person_id,effective_from) "
    "WHERE person_id IS NOT NULL";
inline constexpr std::string_view payroll_profiles_unlinked_eff_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS payroll_profiles_unlinked_eff ON payroll_profiles(user_no,effective_from) "
    "WHERE person_id IS NULL";

// Only an adjustment may carry a negative amount.
inline constexpr std::string_view payroll_items_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  user_no INTEGER NOT NULL REFERENCES users(user_no),
  kind TEXT NOT NULL CHECK(kind IN ('earning','bonus','deduction','adjustment')),
  label TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK(kind='adjustment' OR amount>=0),
  note TEXT NOT NULL DEFAULT '',
  payment_date TEXT NOT NULL DEFAULT '',
  withholding_method TEXT NOT NULL DEFAULT 'monthly_table' CHECK(withholding_method IN ('monthly_table','nonmonthly_5','none')),
  nhi_company_salary INTEGER NOT NULL DEFAULT 0 CHECK(nhi_company_salary IN (0,1)),
  nhi_employee_bonus INTEGER NOT NULL DEFAULT 0 CHECK(nhi_employee_bonus IN (0,1)),
  adjustment_target TEXT NOT NULL DEFAULT '' CHECK(adjustment_target IN ('','base_wage','overtime','meal','after_tax')),
  origin TEXT NOT NULL DEFAULT 'manual' CHECK(origin IN ('manual','legacy_import','unknown')),
  person_id INTEGER,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view payroll_items_month_index =
    "CREATE INDEX IF NOT EXISTS payroll_items_month ON payroll_items(month,user_no,id)";

inline constexpr std::string_view payroll_runs_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  version INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('preview','approved','reopened')),
  snapshot_json TEXT NOT NULL,
  snapshot_sha256 TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  approved_by INTEGER,
  approved_at TEXT,
  reopen_reason TEXT NOT NULL DEFAULT '',
  UNIQUE(month,version)))sql";
// Step 32 appends these two, in this order.
inline constexpr std::string_view payroll_runs_published_at_column = "published_at TEXT";
inline constexpr std::string_view payroll_runs_published_by_column = "published_by INTEGER";
inline constexpr std::string_view payroll_runs_month_index =
    "CREATE INDEX IF NOT EXISTS payroll_runs_month ON payroll_runs(month,version DESC)";
// Beside the table, every column but the snapshot: the lists of versions and of published runs
// read them here, never walking a snapshot's pages. Made after step 32 adds the last two.
inline constexpr std::string_view payroll_runs_head_index =
    "CREATE INDEX IF NOT EXISTS payroll_runs_head ON payroll_runs(month,version,status,snapshot_sha256,created_at,"
    "approved_at,reopen_reason,created_by,published_at,published_by)";

inline constexpr std::string_view payroll_recurring_items_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_recurring_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  kind TEXT NOT NULL CHECK(kind IN ('allowance','meal','deduction')),
  label TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK(amount>0),
  counts_as_wage INTEGER NOT NULL DEFAULT 1 CHECK(counts_as_wage IN (0,1)),
  prorate_on_partial_month INTEGER NOT NULL DEFAULT 1 CHECK(prorate_on_partial_month IN (0,1)),
  withholding_method TEXT NOT NULL DEFAULT 'monthly_table' CHECK(withholding_method IN ('monthly_table','none')),
  nhi_company_salary INTEGER NOT NULL DEFAULT 1 CHECK(nhi_company_salary IN (0,1)),
  from_month TEXT NOT NULL,
  to_month TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view payroll_recurring_person_index =
    "CREATE INDEX IF NOT EXISTS payroll_recurring_person ON payroll_recurring_items(person_id,from_month)";

inline constexpr std::string_view payroll_minimum_wages_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_minimum_wages(
  effective_from TEXT PRIMARY KEY,
  monthly INTEGER NOT NULL CHECK(monthly>0),
  hourly INTEGER NOT NULL CHECK(hourly>0),
  source_note TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";

// One override per person and month, kept by the two partial unique indexes below.
inline constexpr std::string_view payroll_month_overrides_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_month_overrides(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL REFERENCES users(user_no),
  month TEXT NOT NULL,
  insured_start TEXT NOT NULL DEFAULT '',
  insured_end TEXT NOT NULL DEFAULT '',
  health_moved_out INTEGER NOT NULL DEFAULT 0 CHECK(health_moved_out IN (0,1)),
  leave_prepaid INTEGER NOT NULL DEFAULT 0 CHECK(leave_prepaid IN (0,1)),
  person_id INTEGER,
  updated_by INTEGER NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
// Step 31, after the rebuild checks.
inline constexpr std::string_view payroll_month_overrides_person_month_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS payroll_month_overrides_person_month ON payroll_month_overrides(person_id,month) "
    "WHERE person_id IS NOT NULL";
inline constexpr std::string_view payroll_month_overrides_unlinked_month_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS payroll_month_overrides_unlinked_month ON payroll_month_overrides(user_no,month) "
    "WHERE person_id IS NULL";

// The first opening of a published payslip is recorded; later openings leave it unchanged.
inline constexpr std::string_view payroll_payslip_reads_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_payslip_reads(
  run_id INTEGER NOT NULL REFERENCES payroll_runs(id),
  person_id INTEGER NOT NULL,
  read_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(run_id,person_id)))sql";

// The payroll review page's change stamp, one row: triggers on everything a payroll computation
// reads (the month's people, their pay data, other months' runs, the attendance close and the
// requests behind it, the settings) give it a new random value, so the page can reuse the
// staleness it worked out while the stamp stays. Random rather than counted, so that a database
// restored from a backup or created anew at the same path never repeats a value seen before.
// Created after every table rebuild of the open sequence, since a rebuild drops its triggers.
inline constexpr std::string_view payroll_change_watch_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_change_watch(
  id INTEGER PRIMARY KEY CHECK(id=1),
  stamp INTEGER NOT NULL))sql";
inline constexpr std::string_view payroll_change_watch_seed =
    "INSERT OR IGNORE INTO payroll_change_watch(id,stamp) VALUES(1,random())";
inline constexpr std::array<std::string_view, 15> payroll_change_watched_tables{
    "app_settings", "attendance_corrections", "attendance_leave_balances", "attendance_leave_requests",
    "attendance_overtime_requests", "attendance_period_closes", "payroll_items", "payroll_minimum_wages",
    "payroll_month_overrides", "payroll_profiles", "payroll_recurring_items", "payroll_runs",
    "payroll_source_versions", "person_identity", "users"};
// The runs' own change stamp, one row: a trigger on every insert, update and delete of
// payroll_runs gives it a new random value in the writer's transaction, so the runs view can
// keep the versions it read and checked while the stamp stays. Narrower than the payroll stamp,
// which settings and attendance writes also move; random for the same reason as that one.
inline constexpr std::string_view payroll_runs_watch_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_runs_watch(
  id INTEGER PRIMARY KEY CHECK(id=1),
  stamp INTEGER NOT NULL))sql";
inline constexpr std::string_view payroll_runs_watch_seed =
    "INSERT OR IGNORE INTO payroll_runs_watch(id,stamp) VALUES(1,random())";
inline constexpr std::array<std::string_view, 1> payroll_runs_watched_tables{"payroll_runs"};
// {0} table, {1} name suffix, {2} event.
inline constexpr std::string_view payroll_runs_watch_trigger =
    "CREATE TRIGGER IF NOT EXISTS {0}_runs_watch_{1} AFTER {2} ON {0} "
    "BEGIN UPDATE payroll_runs_watch SET stamp=random() WHERE id=1; END";
// The staleness of a version as its calculation left it, with the change stamp it holds at: the
// review page's first read after a start finds it here instead of computing the whole month
// again. Not watched; an entry whose stamp has moved is only passed over.
inline constexpr std::string_view payroll_kept_staleness_table = R"sql(CREATE TABLE IF NOT EXISTS payroll_kept_staleness(
  run_id INTEGER PRIMARY KEY,
  stamp INTEGER NOT NULL,
  reasons_json TEXT NOT NULL))sql";
// {0} table, {1} name suffix, {2} event.
inline constexpr std::string_view payroll_change_watch_trigger =
    "CREATE TRIGGER IF NOT EXISTS {0}_payroll_watch_{1} AFTER {2} ON {0} "
    "BEGIN UPDATE payroll_change_watch SET stamp=random() WHERE id=1; END";

}  // namespace schema
