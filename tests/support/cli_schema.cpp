/*
 * Opens a database through schema::open_db and then runs one SQL script that adds whatever tables
 * are still absent. Each statement carries IF NOT EXISTS, so the script can run again on the same
 * file and leaves the tables that the open sequence has made, with their rows, as they are.
 * Failures of either step leave as exceptions, so a caller that gets a connection back has both
 * steps behind it.
 */
#include "support/cli_schema.h"

#include <stdexcept>

#include "schema/open.h"

namespace testing_support {
namespace {

// IF NOT EXISTS compares names only: a table that is already there keeps its own columns and
// constraints, even where they differ from these. The partial index active_person_slot allows one
// live identity per user_no: user 7 may have many rows with retired_at set, but a second one with
// NULL is refused. A second punch of the same user, date and time is refused by the UNIQUE
// constraint. NOCASE makes "Admin" and "admin" the same account name. The ON DELETE CASCADE
// clauses act only on a connection with foreign keys switched on.
constexpr const char* kTables = R"SQL(
CREATE TABLE IF NOT EXISTS users(
  user_no INTEGER PRIMARY KEY, card_tag INTEGER, card_display TEXT, emp_id TEXT, name TEXT, alias TEXT,
  pin INTEGER, dept1 INTEGER, dept2 INTEGER,
  employment_status TEXT NOT NULL DEFAULT 'active' CHECK(employment_status IN ('active','leave_pending','inactive')),
  employment_start TEXT, employment_end TEXT,
  person_kind TEXT NOT NULL DEFAULT 'staff' CHECK(person_kind IN ('staff','member')),
  updated_at TEXT DEFAULT (datetime('now','localtime')), lift_floors TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS person_identity(
  id INTEGER PRIMARY KEY AUTOINCREMENT, user_no INTEGER NOT NULL, retired_at TEXT, created_at TEXT);
CREATE UNIQUE INDEX IF NOT EXISTS active_person_slot ON person_identity(user_no) WHERE retired_at IS NULL;
CREATE TABLE IF NOT EXISTS pending_clear(
  person_id INTEGER NOT NULL, user_no INTEGER NOT NULL, device_key TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending', PRIMARY KEY(person_id, device_key));
CREATE TABLE IF NOT EXISTS punches(
  user_no INTEGER, date TEXT, time TEXT, source TEXT, direction TEXT, UNIQUE(user_no, date, time));
CREATE TABLE IF NOT EXISTS attendance_period_closes(
  id INTEGER PRIMARY KEY AUTOINCREMENT, month TEXT NOT NULL, version INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('closed','reopened')), snapshot_json TEXT NOT NULL,
  snapshot_sha256 TEXT NOT NULL, closed_by INTEGER NOT NULL,
  closed_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), reopened_by INTEGER, reopened_at TEXT,
  reopen_reason TEXT NOT NULL DEFAULT '', UNIQUE(month, version));
CREATE TABLE IF NOT EXISTS attendance_period_changes(
  id INTEGER PRIMARY KEY AUTOINCREMENT, month TEXT NOT NULL, user_no INTEGER, punch_date TEXT NOT NULL,
  punch_time TEXT NOT NULL, source TEXT NOT NULL DEFAULT '',
  received_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), incorporated_close_id INTEGER);
CREATE TABLE IF NOT EXISTS access_events(
  id INTEGER PRIMARY KEY AUTOINCREMENT, node INTEGER, event_time TEXT, func_code INTEGER, event_name TEXT,
  user_no INTEGER, card_tag INTEGER, card_display TEXT, name_snapshot TEXT,
  device_name_snapshot TEXT NOT NULL DEFAULT '', device_node_snapshot INTEGER, port INTEGER,
  created_at TEXT DEFAULT (datetime('now','localtime')), source_device TEXT, device_direction_snapshot TEXT,
  person_no_snapshot INTEGER, alias_snapshot TEXT, emp_id_snapshot TEXT, dept_id_snapshot INTEGER,
  dept_name_snapshot TEXT, title_snapshot TEXT, door_name_snapshot TEXT, area_snapshot TEXT,
  deny_reason_snapshot TEXT);
CREATE TABLE IF NOT EXISTS auth_accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL,
  role TEXT NOT NULL CHECK(role IN ('admin','viewer')), enabled INTEGER NOT NULL DEFAULT 1,
  must_change_password INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')),
  email TEXT NOT NULL DEFAULT '', disabled_reason TEXT, last_login_at TEXT);
CREATE TABLE IF NOT EXISTS auth_sessions(
  token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL, csrf TEXT NOT NULL, expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()));
CREATE TABLE IF NOT EXISTS auth_limits(
  principal TEXT PRIMARY KEY, failures INTEGER NOT NULL, window_start INTEGER NOT NULL,
  blocked_until INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS auth_audit(
  id INTEGER PRIMARY KEY AUTOINCREMENT, actor_id INTEGER, action TEXT NOT NULL, target TEXT NOT NULL,
  outcome TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE IF NOT EXISTS auth_account_people(
  account_id INTEGER PRIMARY KEY, user_no INTEGER NOT NULL UNIQUE, person_id INTEGER,
  linked_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));
CREATE TABLE IF NOT EXISTS auth_groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '', builtin TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));
CREATE TABLE IF NOT EXISTS auth_group_permissions(
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE,
  permission TEXT NOT NULL CHECK(permission IN ('system','people','attendance','access','payroll','devices','remote','members')),
  PRIMARY KEY(group_id, permission));
CREATE TABLE IF NOT EXISTS auth_account_groups(
  account_id INTEGER NOT NULL REFERENCES auth_accounts(id) ON DELETE CASCADE,
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE, PRIMARY KEY(account_id, group_id));
CREATE TABLE IF NOT EXISTS auth_group_denied(
  group_id INTEGER NOT NULL REFERENCES auth_groups(id) ON DELETE CASCADE, item TEXT NOT NULL,
  PRIMARY KEY(group_id, item));
CREATE TABLE IF NOT EXISTS approval_people(
  account_id INTEGER NOT NULL, user_no INTEGER NOT NULL, mode TEXT NOT NULL CHECK(mode IN ('include','exclude')),
  PRIMARY KEY(account_id, user_no));
)SQL";

}  // namespace

// The caller owns the returned connection, and the tables stay in the database at path after it
// closes. Tests may call this repeatedly on one path, for instance to get a second connection to
// the same data.
db::Db open_with_cli_tables(const std::string& path) {
  auto db = schema::open_db(path);
  // There is no connection to return here, so the error text travels in an exception and the test
  // stops at this call instead of running on without a database.
  if (!db) throw std::runtime_error(db.error().display());
  // Runs after the open, so definitions made there take precedence over those in kTables. Creating
  // the index can fail on existing data: if person_identity lacks it and already holds two live
  // rows for one user_no, SQLite refuses the index and this throws.
  if (auto s = db->exec(kTables); !s) throw std::runtime_error(s.error().display());
  // db is the result wrapper, not the connection itself, so the connection has to be moved out of
  // it explicitly; the wrapper left behind is not used again.
  return std::move(*db);
}

}  // namespace testing_support
