// Table and index statements of attendance: the legacy roster model, requests with their
// approvals, leave days and balances, the monthly close, exception acknowledgements and the
// planning workbench. The open sequence executes them in step 22 (the approval table after the
// request tables have `stage`); the person-link triggers and views come later in the sequence.
//
// Tables:  attendance_shifts_table, attendance_shift_segments_table, attendance_rosters_table,
//          attendance_roster_days_table, attendance_assignments_table, attendance_calendar_table,
//          attendance_person_calendar_table, attendance_corrections_table,
//          attendance_overtime_requests_table, attendance_leave_requests_table,
//          attendance_leave_days_table, attendance_leave_balances_table,
//          attendance_request_approvals_table, attendance_period_closes_table,
//          attendance_period_changes_table, attendance_exception_acks_table,
//          attendance_close_exceptions_table, attendance_wb_versions_table,
//          attendance_wb_assignments_table, attendance_wb_days_table, attendance_wb_published_table,
//          attendance_wb_confirmations_table, attendance_wb_imports_table
// Indexes: attendance_punch_source_lookup_index (on event_punch_links),
//          attendance_assignment_person_index, attendance_person_calendar_date_index,
//          attendance_corrections_day_index, attendance_corrections_pending_unique_index,
//          attendance_overtime_day_index, attendance_leave_dates_index,
//          attendance_leave_person_overlap_index, attendance_leave_days_quota_index,
//          attendance_leave_days_person_index (needs person_id: step 33),
//          attendance_request_approvals_request_index, attendance_period_closes_status_index,
//          attendance_period_changes_pending_index, attendance_wb_versions_family_index,
//          attendance_wb_assignment_range_index, attendance_wb_published_day_index,
//          attendance_wb_confirm_day_index
// Columns appended to every file after the table statement (declaration after ADD COLUMN):
//          attendance_{corrections,overtime_requests,leave_requests}_stage_column,
//          attendance_{corrections,overtime_requests,leave_requests,leave_days,
//          leave_balances}_person_id_column
//
// `users` and `person_identity` belong to the people family and must exist before these run.
#pragma once

#include <array>

#include <string_view>

namespace schema {

// ---- legacy roster model -------------------------------------------------------------------

inline constexpr std::string_view attendance_shifts_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_shifts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  start_minute INTEGER NOT NULL,
  end_minute INTEGER NOT NULL,
  break_start_minute INTEGER,
  break_end_minute INTEGER,
  late_grace INTEGER NOT NULL DEFAULT 0,
  early_grace INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";

// Offsets are minutes after midnight of the work date, so a segment may end up to 2880.
inline constexpr std::string_view attendance_shift_segments_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_shift_segments(
  shift_id INTEGER NOT NULL REFERENCES attendance_shifts(id) ON DELETE CASCADE,
  segment_no INTEGER NOT NULL CHECK(segment_no BETWEEN 1 AND 4),
  start_offset INTEGER NOT NULL CHECK(start_offset>=0 AND start_offset<1440),
  end_offset INTEGER NOT NULL CHECK(end_offset>start_offset AND end_offset<=2880),
  PRIMARY KEY(shift_id,segment_no)))sql";

inline constexpr std::string_view attendance_rosters_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_rosters(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";

inline constexpr std::string_view attendance_roster_days_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_roster_days(
  roster_id INTEGER NOT NULL,
  weekday INTEGER NOT NULL CHECK(weekday BETWEEN 0 AND 6),
  workday_shift_id INTEGER,
  holiday_mode TEXT NOT NULL DEFAULT 'same' CHECK(holiday_mode IN ('same','rest','shift')),
  holiday_shift_id INTEGER,
  off_kind TEXT NOT NULL DEFAULT '' CHECK(off_kind IN ('','rest_day','regular_off')),
  PRIMARY KEY(roster_id,weekday)))sql";

inline constexpr std::string_view attendance_assignments_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_assignments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL,
  roster_id INTEGER NOT NULL,
  starts_on TEXT NOT NULL,
  ends_on TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";
inline constexpr std::string_view attendance_assignment_person_index =
    "CREATE INDEX IF NOT EXISTS attendance_assignment_person ON attendance_assignments(person_id,starts_on,ends_on)";

inline constexpr std::string_view attendance_calendar_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_calendar(
  date TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('holiday','workday','rest','shift')),
  shift_id INTEGER,
  name TEXT NOT NULL DEFAULT ''))sql";

inline constexpr std::string_view attendance_person_calendar_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_person_calendar(
  user_no INTEGER NOT NULL REFERENCES users(user_no),
  date TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('rest','shift')),
  shift_id INTEGER,
  name TEXT NOT NULL DEFAULT '',
  created_by INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(user_no,date),
  CHECK((kind='rest' AND shift_id IS NULL) OR (kind='shift' AND shift_id IS NOT NULL))))sql";
inline constexpr std::string_view attendance_person_calendar_date_index =
    "CREATE INDEX IF NOT EXISTS attendance_person_calendar_date ON attendance_person_calendar(date,user_no)";

// ---- requests ------------------------------------------------------------------------------
// The three request tables end with `stage` (step 22) and `person_id` (step 33), which are not
// in their statements.

inline constexpr std::string_view attendance_corrections_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_corrections(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  work_date TEXT NOT NULL,
  punch_date TEXT NOT NULL,
  punch_time TEXT NOT NULL,
  punch_kind TEXT NOT NULL CHECK(punch_kind IN ('in','out')),
  reason TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','approved','rejected')),
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT,
  review_note TEXT NOT NULL DEFAULT ''))sql";
// Step 22 appends it.
inline constexpr std::string_view attendance_corrections_stage_column = "stage INTEGER NOT NULL DEFAULT 1";
// Step 33 appends it.
inline constexpr std::string_view attendance_corrections_person_id_column = "person_id INTEGER";
inline constexpr std::string_view attendance_corrections_day_index =
    "CREATE INDEX IF NOT EXISTS attendance_corrections_day ON attendance_corrections(work_date,status,user_no)";
// One pending request per person, day, punch and kind; decided ones no longer count.
inline constexpr std::string_view attendance_corrections_pending_unique_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS attendance_corrections_pending_unique ON "
    "attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind) WHERE status='pending'";

inline constexpr std::string_view attendance_overtime_requests_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_overtime_requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  work_date TEXT NOT NULL,
  start_time TEXT NOT NULL,
  end_time TEXT NOT NULL,
  reason TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','approved','rejected')),
  requested_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT,
  review_note TEXT NOT NULL DEFAULT ''))sql";
// Step 22 appends it.
inline constexpr std::string_view attendance_overtime_requests_stage_column = "stage INTEGER NOT NULL DEFAULT 1";
// Step 33 appends it.
inline constexpr std::string_view attendance_overtime_requests_person_id_column = "person_id INTEGER";
inline constexpr std::string_view attendance_overtime_day_index =
    "CREATE INDEX IF NOT EXISTS attendance_overtime_day ON attendance_overtime_requests(work_date,status,user_no)";

// The step-25 rebuild of older files creates this statement under another name, so it must keep
// the value 'menstrual' that the rebuild test looks for.
inline constexpr std::string_view attendance_leave_requests_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_leave_requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  start_date TEXT NOT NULL,
  end_date TEXT NOT NULL,
  leave_type TEXT NOT NULL CHECK(leave_type IN ('annual','sick','personal','menstrual','official','other')),
  reason TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','approved','rejected')),
  requested_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reviewed_by INTEGER,
  reviewed_at TEXT,
  review_note TEXT NOT NULL DEFAULT '',
  duration_kind TEXT NOT NULL DEFAULT 'full_day' CHECK(duration_kind IN ('full_day','half_day','hours')),
  part TEXT NOT NULL DEFAULT '',
  start_time TEXT NOT NULL DEFAULT '',
  end_time TEXT NOT NULL DEFAULT ''))sql";
// Step 22 appends it.
inline constexpr std::string_view attendance_leave_requests_stage_column = "stage INTEGER NOT NULL DEFAULT 1";
// Step 33 appends it.
inline constexpr std::string_view attendance_leave_requests_person_id_column = "person_id INTEGER";
inline constexpr std::string_view attendance_leave_dates_index =
    "CREATE INDEX IF NOT EXISTS attendance_leave_dates ON attendance_leave_requests(start_date,end_date,status,user_no)";
inline constexpr std::string_view attendance_leave_person_overlap_index =
    "CREATE INDEX IF NOT EXISTS attendance_leave_person_overlap ON attendance_leave_requests(user_no,status,start_date,end_date)";

inline constexpr std::string_view attendance_leave_days_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_leave_days(
  request_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  leave_type TEXT NOT NULL,
  work_date TEXT NOT NULL,
  units REAL NOT NULL DEFAULT 1,
  slot_start INTEGER NOT NULL DEFAULT 0,
  slot_end INTEGER NOT NULL DEFAULT 1440,
  PRIMARY KEY(request_id,work_date)))sql";
// Step 33 appends it.
inline constexpr std::string_view attendance_leave_days_person_id_column = "person_id INTEGER";
inline constexpr std::string_view attendance_leave_days_quota_index =
    "CREATE INDEX IF NOT EXISTS attendance_leave_days_quota ON attendance_leave_days(user_no,leave_type,work_date,request_id)";
// Indexes the appended person_id, so it runs in step 33 after that column exists.
inline constexpr std::string_view attendance_leave_days_person_index =
    "CREATE INDEX IF NOT EXISTS attendance_leave_days_person ON attendance_leave_days(person_id,leave_type,work_date)";

inline constexpr std::string_view attendance_leave_balances_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_leave_balances(
  user_no INTEGER NOT NULL,
  year INTEGER NOT NULL,
  leave_type TEXT NOT NULL,
  entitled_days REAL NOT NULL DEFAULT 0 CHECK(entitled_days BETWEEN 0 AND 366),
  carry_days REAL NOT NULL DEFAULT 0 CHECK(carry_days BETWEEN 0 AND 366),
  updated_by INTEGER NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(user_no,year,leave_type)))sql";
// Step 33 appends it.
inline constexpr std::string_view attendance_leave_balances_person_id_column = "person_id INTEGER";

// Created after the request tables received `stage`, still in step 22.
inline constexpr std::string_view attendance_request_approvals_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_request_approvals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK(kind IN ('leave','overtime','correction')),
  request_id INTEGER NOT NULL,
  stage INTEGER NOT NULL,
  decision TEXT NOT NULL CHECK(decision IN ('approved','rejected')),
  actor_id INTEGER NOT NULL,
  by_staff INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view attendance_request_approvals_request_index =
    "CREATE INDEX IF NOT EXISTS attendance_request_approvals_request ON attendance_request_approvals(kind,request_id)";

// ---- monthly close -------------------------------------------------------------------------

inline constexpr std::string_view attendance_period_closes_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_period_closes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  version INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('closed','reopened')),
  snapshot_json TEXT NOT NULL,
  snapshot_sha256 TEXT NOT NULL,
  closed_by INTEGER NOT NULL,
  closed_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  reopened_by INTEGER,
  reopened_at TEXT,
  reopen_reason TEXT NOT NULL DEFAULT '',
  UNIQUE(month,version)))sql";
inline constexpr std::string_view attendance_period_closes_status_index =
    "CREATE INDEX IF NOT EXISTS attendance_period_closes_status ON attendance_period_closes(month,status,version)";
// Beside the table, every column but the snapshot: SQLite keeps the columns after a
// multi-megabyte snapshot behind its pages, so a version's head and a month's history are read
// from this index alone. One entry of about a hundred bytes per close.
inline constexpr std::string_view attendance_period_closes_head_index =
    "CREATE INDEX IF NOT EXISTS attendance_period_closes_head ON attendance_period_closes(month,status,version,"
    "snapshot_sha256,closed_by,closed_at,reopened_by,reopened_at,reopen_reason)";

inline constexpr std::string_view attendance_period_changes_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_period_changes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  month TEXT NOT NULL,
  user_no INTEGER,
  punch_date TEXT NOT NULL,
  punch_time TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT '',
  received_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  incorporated_close_id INTEGER))sql";
inline constexpr std::string_view attendance_period_changes_pending_index =
    "CREATE INDEX IF NOT EXISTS attendance_period_changes_pending ON attendance_period_changes(month,incorporated_close_id)";

inline constexpr std::string_view attendance_exception_acks_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_exception_acks(
  person_id INTEGER NOT NULL,
  work_date TEXT NOT NULL,
  kind TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  reason TEXT NOT NULL,
  acked_by INTEGER NOT NULL,
  acked_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(person_id,work_date,kind)))sql";

inline constexpr std::string_view attendance_close_exceptions_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_close_exceptions(
  close_id INTEGER PRIMARY KEY,
  open_count INTEGER NOT NULL,
  counts_json TEXT NOT NULL,
  acknowledged_by INTEGER NOT NULL,
  acknowledged_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";

// The month close's change counter, one row: triggers on everything the close evaluates bump
// it, so a close that evaluated outside the write lock knows whether what it read still holds.
// New punches are not counted (the close logs those it did not see); changes to stored punches
// and a card machine going on or off line are.
inline constexpr std::string_view attendance_close_watch_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_close_watch(
  id INTEGER PRIMARY KEY CHECK(id=1),
  changes INTEGER NOT NULL DEFAULT 0))sql";
inline constexpr std::string_view attendance_close_watch_seed =
    "INSERT OR IGNORE INTO attendance_close_watch(id,changes) VALUES(1,0)";
inline constexpr std::array<std::string_view, 24> attendance_close_watched_tables{
    "attendance_assignments", "attendance_calendar", "attendance_corrections", "attendance_exception_acks",
    "attendance_leave_days", "attendance_leave_requests", "attendance_overtime_requests",
    "attendance_person_calendar", "attendance_roster_days", "attendance_rosters", "attendance_shift_segments",
    "attendance_shifts", "attendance_wb_assignments", "attendance_wb_confirmations", "attendance_wb_days",
    "attendance_wb_published", "attendance_wb_versions", "employment_history", "holiday_dates", "hr_departments",
    "hr_person_assignments", "person_identity", "users", "configured_devices"};
// {0} table, {1} name suffix, {2} event, {3} condition (empty or "WHEN ...").
inline constexpr std::string_view attendance_close_watch_trigger =
    "CREATE TRIGGER IF NOT EXISTS {0}_close_watch_{1} AFTER {2} ON {0} {3} "
    "BEGIN UPDATE attendance_close_watch SET changes=changes+1 WHERE id=1; END";
inline constexpr std::string_view attendance_close_watch_settings_condition =
    "WHEN NEW.key NOT LIKE 'attendance_notify%'";
inline constexpr std::string_view attendance_close_watch_health_condition = "WHEN OLD.state IS NOT NEW.state";

// The kept day evaluations' change watch, one row. `seq` counts every change that can alter a
// kept evaluation, `all_seq` is the last of them that alters everybody's (settings, shifts,
// calendars, closes, card machines), and attendance_eval_changes holds each position's last
// change. `token` tells one database file from another, so that a new file never matches what
// was kept for an old one. A new punch is not counted: the kept rows find new punches by their
// row numbers, so that the event store's punch and link cost no extra write (a link to a punch
// stored before is counted by the store itself). Removing the punch with the top row number
// counts for everybody, so that a number given again is never taken for an old one.
inline constexpr std::string_view attendance_eval_watch_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_eval_watch(
  id INTEGER PRIMARY KEY CHECK(id=1),
  seq INTEGER NOT NULL DEFAULT 0,
  all_seq INTEGER NOT NULL DEFAULT 0,
  token TEXT NOT NULL))sql";
inline constexpr std::string_view attendance_eval_watch_seed =
    "INSERT OR IGNORE INTO attendance_eval_watch(id,seq,all_seq,token) VALUES(1,0,0,lower(hex(randomblob(16))))";
inline constexpr std::string_view attendance_eval_changes_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_eval_changes(
  user_no INTEGER PRIMARY KEY,
  seq INTEGER NOT NULL))sql";
inline constexpr std::string_view attendance_eval_changes_seq_index =
    "CREATE INDEX IF NOT EXISTS attendance_eval_changes_seq ON attendance_eval_changes(seq)";
// Tables whose rows belong to a position (column user_no) or to a person (column person_id).
inline constexpr std::array<std::string_view, 9> attendance_eval_position_tables{
    "punches", "event_punch_links", "attendance_corrections", "attendance_overtime_requests",
    "attendance_leave_requests", "attendance_leave_days", "attendance_person_calendar", "employment_history", "users"};
inline constexpr std::array<std::string_view, 8> attendance_eval_person_tables{
    "attendance_assignments", "attendance_wb_assignments", "attendance_wb_days", "attendance_wb_published",
    "attendance_wb_confirmations", "attendance_exception_acks", "hr_person_assignments", "person_identity"};
inline constexpr std::array<std::string_view, 10> attendance_eval_shared_tables{
    "attendance_calendar", "attendance_roster_days", "attendance_rosters", "attendance_shift_segments",
    "attendance_shifts", "attendance_wb_versions", "holiday_dates", "hr_departments", "configured_devices",
    "attendance_period_closes"};
// {0} table, {1} name suffix, {2} event, {3} a SELECT of the changed positions as column u.
inline constexpr std::string_view attendance_eval_position_trigger =
    "CREATE TRIGGER IF NOT EXISTS {0}_eval_watch_{1} AFTER {2} ON {0} "
    "BEGIN UPDATE attendance_eval_watch SET seq=seq+1 WHERE id=1; "
    "INSERT INTO attendance_eval_changes(user_no,seq) SELECT u,(SELECT seq FROM attendance_eval_watch WHERE id=1) "
    "FROM ({3}) WHERE u IS NOT NULL ON CONFLICT(user_no) DO UPDATE SET seq=excluded.seq; END";
// {0} table, {1} name suffix, {2} event, {3} condition (empty or "WHEN ...").
inline constexpr std::string_view attendance_eval_shared_trigger =
    "CREATE TRIGGER IF NOT EXISTS {0}_eval_watch_{1} AFTER {2} ON {0} {3} "
    "BEGIN UPDATE attendance_eval_watch SET seq=seq+1,all_seq=seq+1 WHERE id=1; END";
// The triggers on app_settings count only the settings that the kept rows read
// (attendance::kKeptRowSettingKeys), and are made again on open whenever their condition is not
// that list's. {0} NEW or OLD, {1} the keys as a quoted list; an update counts when something
// changed.
inline constexpr std::string_view attendance_eval_setting_condition = "WHEN {0}.key IN ({1})";
inline constexpr std::string_view attendance_eval_setting_update_condition =
    "WHEN (NEW.key IN ({0}) OR OLD.key IN ({0})) AND (NEW.key IS NOT OLD.key OR NEW.value IS NOT OLD.value)";
// The triggers that new punches and links no longer have, and the removal trigger before it
// counted the top row for everybody.
inline constexpr std::string_view attendance_eval_dropped_triggers =
    "DROP TRIGGER IF EXISTS punches_eval_watch_i; DROP TRIGGER IF EXISTS event_punch_links_eval_watch_i; "
    "DROP TRIGGER IF EXISTS punches_eval_watch_d";
inline constexpr std::string_view attendance_eval_punch_removed_trigger =
    "CREATE TRIGGER IF NOT EXISTS punches_eval_watch_removed AFTER DELETE ON punches "
    "BEGIN UPDATE attendance_eval_watch SET seq=seq+1,all_seq=CASE WHEN OLD.rowid>(SELECT COALESCE(MAX(rowid),0) "
    "FROM punches) THEN seq+1 ELSE all_seq END WHERE id=1; "
    "INSERT INTO attendance_eval_changes(user_no,seq) SELECT OLD.user_no,seq FROM attendance_eval_watch "
    "WHERE id=1 AND OLD.user_no IS NOT NULL ON CONFLICT(user_no) DO UPDATE SET seq=excluded.seq; END";

// Finds the events behind a punch (event_punch_links is a card-machine table); created with the
// attendance tables.
inline constexpr std::string_view attendance_punch_source_lookup_index =
    "CREATE INDEX IF NOT EXISTS attendance_punch_source_lookup ON event_punch_links(user_no,date,time,event_id)";

// ---- planning workbench --------------------------------------------------------------------

// A change is a new row; the current version of a family is its highest id.
inline constexpr std::string_view attendance_wb_versions_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_wb_versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  family INTEGER NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view attendance_wb_versions_family_index =
    "CREATE INDEX IF NOT EXISTS attendance_wb_versions_family ON attendance_wb_versions(kind,family,id)";

inline constexpr std::string_view attendance_wb_assignments_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_wb_assignments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  plan_id INTEGER NOT NULL REFERENCES attendance_wb_versions(id),
  starts_on TEXT NOT NULL,
  ends_on TEXT,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view attendance_wb_assignment_range_index =
    "CREATE INDEX IF NOT EXISTS attendance_wb_assignment_range ON attendance_wb_assignments(person_id,starts_on,ends_on)";

inline constexpr std::string_view attendance_wb_days_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_wb_days(
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  work_date TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  PRIMARY KEY(person_id,work_date)))sql";

// Append-only; the arrangement in force is the row with the highest id.
inline constexpr std::string_view attendance_wb_published_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_wb_published(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL REFERENCES person_identity(id),
  work_date TEXT NOT NULL,
  payload TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view attendance_wb_published_day_index =
    "CREATE INDEX IF NOT EXISTS attendance_wb_published_day ON attendance_wb_published(person_id,work_date,id DESC)";

inline constexpr std::string_view attendance_wb_confirmations_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_wb_confirmations(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL,
  work_date TEXT NOT NULL,
  source_revision INTEGER NOT NULL,
  shift_index INTEGER NOT NULL,
  reason TEXT NOT NULL,
  created_by INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view attendance_wb_confirm_day_index =
    "CREATE INDEX IF NOT EXISTS attendance_wb_confirm_day ON attendance_wb_confirmations(person_id,work_date,id DESC)";

// Applying the same import preview again returns the stored result.
inline constexpr std::string_view attendance_wb_imports_table = R"sql(CREATE TABLE IF NOT EXISTS attendance_wb_imports(
  actor INTEGER NOT NULL,
  preview TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  result TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  PRIMARY KEY(actor,preview)))sql";

}  // namespace schema
