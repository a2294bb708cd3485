// Table and index statements of the person register: positions, access settings, identities,
// employment history, fields kept from the older client, organisation, photos, delayed
// deletions and members. The open sequence executes them; every statement is idempotent.
#pragma once

#include <string_view>

namespace schema {

// One row per user position; `user_no` is also the person's slot on every card machine.
inline constexpr std::string_view users_table = R"sql(CREATE TABLE IF NOT EXISTS users(
  user_no INTEGER PRIMARY KEY,
  card_tag INTEGER,
  card_display TEXT,
  emp_id TEXT,
  name TEXT,
  alias TEXT,
  pin INTEGER,
  dept1 INTEGER,
  dept2 INTEGER,
  employment_status TEXT NOT NULL DEFAULT 'active' CHECK(employment_status IN ('active','leave_pending','inactive')),
  employment_start TEXT,
  employment_end TEXT,
  person_kind TEXT NOT NULL DEFAULT 'staff' CHECK(person_kind IN ('staff','member')),
  updated_at TEXT DEFAULT (datetime('now','localtime'))
))sql";

// The holder of a card: refused swipes carry only the card, and the access log shows the
// present holder of every record's card; without it each lookup reads the whole register.
inline constexpr std::string_view users_card_tag_index =
    "CREATE INDEX IF NOT EXISTS users_card_tag ON users(card_tag,user_no)";

// Appended to every file (new or old) by the lift step (30), so it is always last.
// What the home page counts of the people without walking every row: the people not marked
// as left (by kind; the status is a column too, so that a count reads the index alone), the
// staff hired or leaving in a month, and the PINs some people share. Created last in the open
// sequence, so existing files get them too.
inline constexpr std::string_view users_not_left_index =
    "CREATE INDEX IF NOT EXISTS users_not_left_by_kind ON users(person_kind,employment_status) "
    "WHERE employment_status<>'inactive'";
inline constexpr std::string_view users_staff_start_index =
    "CREATE INDEX IF NOT EXISTS users_staff_start ON users(employment_start) WHERE person_kind='staff'";
inline constexpr std::string_view users_staff_end_index =
    "CREATE INDEX IF NOT EXISTS users_staff_end ON users(employment_end) WHERE person_kind='staff'";
inline constexpr std::string_view users_pin_index =
    "CREATE INDEX IF NOT EXISTS users_pin ON users(pin) WHERE pin IS NOT NULL AND pin != 0";
inline constexpr std::string_view users_lift_floors_column = "lift_floors TEXT NOT NULL DEFAULT ''";

// Access settings as written to the card machines; no foreign keys, the writers keep them valid.
inline constexpr std::string_view user_access_table = R"sql(CREATE TABLE IF NOT EXISTS user_access(
  user_no INTEGER PRIMARY KEY,
  mode INTEGER NOT NULL CHECK(mode BETWEEN 0 AND 3),
  zone INTEGER NOT NULL CHECK(zone BETWEEN 0 AND 63),
  group_id INTEGER NOT NULL,
  zone2 INTEGER NOT NULL DEFAULT 0,
  patrol INTEGER NOT NULL DEFAULT 0,
  fp_card_omit INTEGER NOT NULL DEFAULT 1,
  card_fp_omit INTEGER NOT NULL DEFAULT 1,
  expire_enable INTEGER NOT NULL DEFAULT 0,
  guest INTEGER NOT NULL DEFAULT 0,
  pwd_change INTEGER NOT NULL DEFAULT 0,
  antipassback INTEGER NOT NULL DEFAULT 0,
  expire_y INTEGER NOT NULL DEFAULT 0,
  expire_m INTEGER NOT NULL DEFAULT 0,
  expire_d INTEGER NOT NULL DEFAULT 0
))sql";

// One row per occupant of a position; ids are never reused and rows never deleted.
inline constexpr std::string_view person_identity_table = R"sql(CREATE TABLE IF NOT EXISTS person_identity(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  retired_at TEXT,
  created_at TEXT
))sql";

// At most one current identity per position.
inline constexpr std::string_view active_person_slot_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS active_person_slot ON person_identity(user_no) WHERE retired_at IS NULL";

inline constexpr std::string_view employment_history_table = R"sql(CREATE TABLE IF NOT EXISTS employment_history(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_no INTEGER NOT NULL,
  old_status TEXT,
  new_status TEXT NOT NULL,
  old_start TEXT,
  new_start TEXT,
  old_end TEXT,
  new_end TEXT,
  changed_by TEXT NOT NULL,
  changed_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

inline constexpr std::string_view legacy_user_profiles_table = R"sql(CREATE TABLE IF NOT EXISTS legacy_user_profiles(
  user_no INTEGER PRIMARY KEY REFERENCES users(user_no) ON DELETE CASCADE,
  gender INTEGER,
  birthday TEXT,
  national_id TEXT,
  phone TEXT,
  email TEXT,
  address TEXT,
  car_no TEXT,
  department1 INTEGER,
  department2 INTEGER,
  attendance_group INTEGER,
  time_zone INTEGER,
  door_group INTEGER,
  access_level INTEGER,
  access_mode INTEGER,
  valid_from TEXT,
  valid_to TEXT,
  expiry_enabled INTEGER,
  department1_name TEXT,
  department2_name TEXT,
  attendance_group_name TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

// Appended to every file by the first column-addition step (2), so it is always last.
inline constexpr std::string_view legacy_user_profiles_phone2_column = "phone2 TEXT";

inline constexpr std::string_view legacy_card_dropped_table = R"sql(CREATE TABLE IF NOT EXISTS legacy_card_dropped(
  user_no INTEGER PRIMARY KEY,
  card TEXT NOT NULL DEFAULT '',
  owner INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
))sql";

inline constexpr std::string_view hr_departments_table = R"sql(CREATE TABLE IF NOT EXISTS hr_departments(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1 CHECK(active IN (0,1)),
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

// The next three are appended to every file, in this order, by the organisation step (19).
inline constexpr std::string_view hr_departments_sort_order_column = "sort_order INTEGER NOT NULL DEFAULT 0";
inline constexpr std::string_view hr_departments_parent_id_column = "parent_id INTEGER REFERENCES hr_departments(id)";
inline constexpr std::string_view hr_departments_manager_user_no_column = "manager_user_no INTEGER";

// Codes are unique ignoring letter case; any number of departments may have none ('').
inline constexpr std::string_view hr_department_code_unique_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS hr_department_code_unique ON hr_departments(code COLLATE NOCASE) WHERE code<>''";

inline constexpr std::string_view hr_positions_table = R"sql(CREATE TABLE IF NOT EXISTS hr_positions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  active INTEGER NOT NULL DEFAULT 1 CHECK(active IN (0,1)),
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

inline constexpr std::string_view hr_position_name_nocase_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS hr_position_name_nocase ON hr_positions(name COLLATE NOCASE)";

// Keyed by identity, so a new occupant of a position starts unassigned.
inline constexpr std::string_view hr_person_assignments_table = R"sql(CREATE TABLE IF NOT EXISTS hr_person_assignments(
  person_id INTEGER PRIMARY KEY REFERENCES person_identity(id),
  department_id INTEGER REFERENCES hr_departments(id),
  position_id INTEGER REFERENCES hr_positions(id),
  effective_from TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

inline constexpr std::string_view hr_assignment_history_table = R"sql(CREATE TABLE IF NOT EXISTS hr_assignment_history(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  person_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  old_department_id INTEGER,
  old_position_id INTEGER,
  new_department_id INTEGER,
  new_position_id INTEGER,
  old_department TEXT NOT NULL DEFAULT '',
  old_position TEXT NOT NULL DEFAULT '',
  department TEXT NOT NULL DEFAULT '',
  position TEXT NOT NULL DEFAULT '',
  effective_from TEXT NOT NULL,
  changed_by TEXT NOT NULL,
  changed_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

inline constexpr std::string_view hr_assignment_history_person_index =
    "CREATE INDEX IF NOT EXISTS hr_assignment_history_person ON hr_assignment_history(person_id,id DESC)";

inline constexpr std::string_view person_photos_table = R"sql(CREATE TABLE IF NOT EXISTS person_photos(
  user_no INTEGER PRIMARY KEY REFERENCES users(user_no) ON DELETE CASCADE,
  photo BLOB NOT NULL,
  thumb BLOB NOT NULL,
  updated_by TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

inline constexpr std::string_view pending_user_deletes_table = R"sql(CREATE TABLE IF NOT EXISTS pending_user_deletes(
  user_no INTEGER PRIMARY KEY,
  token TEXT NOT NULL,
  due_at INTEGER NOT NULL,
  actor_id INTEGER,
  actor TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

inline constexpr std::string_view member_profiles_table = R"sql(CREATE TABLE IF NOT EXISTS member_profiles(
  user_no INTEGER PRIMARY KEY REFERENCES users(user_no) ON DELETE CASCADE,
  plan_id TEXT NOT NULL DEFAULT '',
  plan_name TEXT NOT NULL DEFAULT '',
  issued_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  anonymized_at TEXT,
  valid_until TEXT,
  auto_revoked_at TEXT
))sql";

// Only the SHA-256 hex of a link token is kept, never the token.
inline constexpr std::string_view member_share_links_table = R"sql(CREATE TABLE IF NOT EXISTS member_share_links(
  token_hash TEXT PRIMARY KEY,
  user_no INTEGER NOT NULL REFERENCES users(user_no) ON DELETE CASCADE,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  revoked_at TEXT
))sql";

// Constants of this header:
//   tables:  users_table, user_access_table, person_identity_table, employment_history_table,
//            legacy_user_profiles_table, legacy_card_dropped_table, hr_departments_table,
//            hr_positions_table, hr_person_assignments_table, hr_assignment_history_table,
//            person_photos_table, pending_user_deletes_table, member_profiles_table,
//            member_share_links_table
//   indexes: users_card_tag_index (step 9), users_not_left_index, users_staff_start_index,
//            users_staff_end_index, users_pin_index (last), active_person_slot_index, hr_department_code_unique_index,
//            hr_position_name_nocase_index, hr_assignment_history_person_index
//   columns appended by ADD COLUMN: users_lift_floors_column (step 30),
//            legacy_user_profiles_phone2_column (step 2), hr_departments_sort_order_column,
//            hr_departments_parent_id_column, hr_departments_manager_user_no_column (step 19)

}  // namespace schema
