// Table and index statements of the card-machine family: configured machines and their health,
// scans and uploads, door commands, punches, access events, and the event-collection journal.
// The open sequence executes them; nothing here runs by itself.
//
// Tables:  configured_devices_table, controllers_table, device_config_meta_table,
//          device_clock_table, device_probe_health_table, param_snapshots_table,
//          device_scans_table, device_slots_table, device_upload_attempts_table,
//          door_commands_table, punches_table, access_events_table, event_punch_links_table,
//          event_receipts_table, event_transport_health_table, event_transport_detail_table,
//          event_collection_notices_table, device_link_log_table, device_poll_stats_table,
//          queue_sessions_table, queue_advances_table, queue_holds_table
// Indexes: idx_event_source_dedup_index, idx_events_device_func_id_index,
//          idx_events_time_func_index, idx_events_user_func_time_index, access_events_recorded_index,
//          device_link_log_at_index,
//          queue_exclusive_session_index, queue_one_unresolved_index
// Columns appended to every file after the table statement (declaration after ADD COLUMN):
//          configured_devices_{retired_at,model,area,door_name,direction,apply_target,
//          power_saver,model_confirmed}_column, device_upload_attempts_{person_id,fingerprint}_column,
//          door_commands_{door_name_snapshot,area_snapshot,direction_snapshot}_column,
//          punches_direction_column, access_events_{source_device,device_direction_snapshot,
//          person_no_snapshot,alias_snapshot,emp_id_snapshot,dept_id_snapshot,dept_name_snapshot,
//          title_snapshot,door_name_snapshot,area_snapshot,deny_reason_snapshot}_column
//
// None of these tables declares a foreign key: device keys, user positions and row ids are
// matched by value and the writers keep them valid.
#pragma once

#include <string_view>

namespace schema {

// ---- configured machines -------------------------------------------------------------------

inline constexpr std::string_view configured_devices_table = R"sql(CREATE TABLE IF NOT EXISTS configured_devices(
  device_key TEXT PRIMARY KEY,
  address TEXT NOT NULL,
  node INTEGER NOT NULL,
  name TEXT NOT NULL,
  UNIQUE(address,node)))sql";
// Step 10 appends these two.
inline constexpr std::string_view configured_devices_retired_at_column = "retired_at TEXT";
inline constexpr std::string_view configured_devices_model_column = "model TEXT NOT NULL DEFAULT 'E'";
// Step 26 appends these six, in this order.
inline constexpr std::string_view configured_devices_area_column = "area TEXT NOT NULL DEFAULT ''";
inline constexpr std::string_view configured_devices_door_name_column = "door_name TEXT NOT NULL DEFAULT ''";
inline constexpr std::string_view configured_devices_direction_column =
    "direction TEXT NOT NULL DEFAULT 'single' CHECK(direction IN ('single','in','out'))";
inline constexpr std::string_view configured_devices_apply_target_column =
    "apply_target INTEGER NOT NULL DEFAULT 1 CHECK(apply_target IN (0,1))";
inline constexpr std::string_view configured_devices_power_saver_column =
    "power_saver INTEGER NOT NULL DEFAULT 0 CHECK(power_saver IN (0,1))";
inline constexpr std::string_view configured_devices_model_confirmed_column =
    "model_confirmed INTEGER NOT NULL DEFAULT 1 CHECK(model_confirmed IN (0,1))";

// Kept in the file for older tools; nothing reads or writes it.
inline constexpr std::string_view controllers_table = R"sql(CREATE TABLE IF NOT EXISTS controllers(
  node INTEGER PRIMARY KEY,
  ip TEXT,
  name TEXT))sql";

// Present once the machine list was seeded; its absence lets the service seed it once.
inline constexpr std::string_view device_config_meta_table = R"sql(CREATE TABLE IF NOT EXISTS device_config_meta(
  id INTEGER PRIMARY KEY CHECK(id=1)))sql";

inline constexpr std::string_view device_clock_table = R"sql(CREATE TABLE IF NOT EXISTS device_clock(
  device_key TEXT PRIMARY KEY,
  drift INTEGER,
  device_time TEXT,
  read_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";

inline constexpr std::string_view device_probe_health_table = R"sql(CREATE TABLE IF NOT EXISTS device_probe_health(
  device_key TEXT PRIMARY KEY,
  state TEXT NOT NULL CHECK(state IN ('response','transport_error')),
  detail TEXT NOT NULL DEFAULT '',
  checked_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f','now'))))sql";

inline constexpr std::string_view param_snapshots_table = R"sql(CREATE TABLE IF NOT EXISTS param_snapshots(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  device_name TEXT NOT NULL,
  model TEXT NOT NULL,
  name TEXT NOT NULL,
  data TEXT NOT NULL,
  taken_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";

// ---- scans and uploads ---------------------------------------------------------------------

inline constexpr std::string_view device_scans_table = R"sql(CREATE TABLE IF NOT EXISTS device_scans(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  capacity INTEGER NOT NULL,
  next_slot INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'reading',
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  finished_at TEXT,
  source TEXT NOT NULL DEFAULT 'soyal-0x87'))sql";

inline constexpr std::string_view device_slots_table = R"sql(CREATE TABLE IF NOT EXISTS device_slots(
  scan_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  card_tag INTEGER NOT NULL,
  pin INTEGER NOT NULL,
  mode INTEGER NOT NULL,
  zone INTEGER NOT NULL,
  doors INTEGER NOT NULL,
  expire_y INTEGER NOT NULL,
  expire_m INTEGER NOT NULL,
  expire_d INTEGER NOT NULL,
  level INTEGER NOT NULL,
  option INTEGER NOT NULL,
  PRIMARY KEY(scan_id,user_no)))sql";

// Never infer device contents from an acknowledgement alone: the state of a machine is known
// only from a 'verified' row. Append-only; the newest row per (person, machine) is current.
inline constexpr std::string_view device_upload_attempts_table = R"sql(CREATE TABLE IF NOT EXISTS device_upload_attempts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  user_no INTEGER NOT NULL,
  preview_token TEXT NOT NULL,
  allowed INTEGER NOT NULL,
  door_bits INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  operation TEXT NOT NULL DEFAULT 'write',
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  finished_at TEXT))sql";
// Step 26 appends these two, in this order.
inline constexpr std::string_view device_upload_attempts_person_id_column = "person_id INTEGER";
inline constexpr std::string_view device_upload_attempts_fingerprint_column = "fingerprint TEXT";

// ---- door commands, punches, events --------------------------------------------------------

// The machine does not necessarily produce an event for a remote door command, so this is the
// system's own record, written to disk before the command is sent.
inline constexpr std::string_view door_commands_table = R"sql(CREATE TABLE IF NOT EXISTS door_commands(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_key TEXT NOT NULL,
  node INTEGER NOT NULL,
  door TEXT NOT NULL,
  actor_id INTEGER NOT NULL,
  actor_name TEXT NOT NULL,
  device_name_snapshot TEXT NOT NULL DEFAULT '',
  device_node_snapshot INTEGER,
  state TEXT NOT NULL DEFAULT 'sending',
  detail TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
// Step 28 appends these three, in this order.
inline constexpr std::string_view door_commands_door_name_snapshot_column = "door_name_snapshot TEXT";
inline constexpr std::string_view door_commands_area_snapshot_column = "area_snapshot TEXT";
inline constexpr std::string_view door_commands_direction_snapshot_column = "direction_snapshot TEXT";

// One punch per person and minute, from imported punch files or live events; inserted with
// INSERT OR IGNORE, so a second punch in the same minute is dropped.
inline constexpr std::string_view punches_table = R"sql(CREATE TABLE IF NOT EXISTS punches(
  user_no INTEGER,
  date TEXT,
  time TEXT,
  source TEXT,
  UNIQUE(user_no,date,time)))sql";
// Step 2 appends it.
inline constexpr std::string_view punches_direction_column = "direction TEXT";

inline constexpr std::string_view access_events_table = R"sql(CREATE TABLE IF NOT EXISTS access_events(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  node INTEGER,
  event_time TEXT,
  func_code INTEGER,
  event_name TEXT,
  user_no INTEGER,
  card_tag INTEGER,
  card_display TEXT,
  name_snapshot TEXT,
  device_name_snapshot TEXT NOT NULL DEFAULT '',
  device_node_snapshot INTEGER,
  port INTEGER,
  created_at TEXT DEFAULT (datetime('now','localtime'))))sql";
// Step 9 appends it, before the event index batch that indexes it.
inline constexpr std::string_view access_events_source_device_column = "source_device TEXT";
// Step 28 appends these ten, in this order.
inline constexpr std::string_view access_events_device_direction_snapshot_column = "device_direction_snapshot TEXT";
inline constexpr std::string_view access_events_person_no_snapshot_column = "person_no_snapshot INTEGER";
inline constexpr std::string_view access_events_alias_snapshot_column = "alias_snapshot TEXT";
inline constexpr std::string_view access_events_emp_id_snapshot_column = "emp_id_snapshot TEXT";
inline constexpr std::string_view access_events_dept_id_snapshot_column = "dept_id_snapshot INTEGER";
inline constexpr std::string_view access_events_dept_name_snapshot_column = "dept_name_snapshot TEXT";
inline constexpr std::string_view access_events_title_snapshot_column = "title_snapshot TEXT";
inline constexpr std::string_view access_events_door_name_snapshot_column = "door_name_snapshot TEXT";
inline constexpr std::string_view access_events_area_snapshot_column = "area_snapshot TEXT";
inline constexpr std::string_view access_events_deny_reason_snapshot_column = "deny_reason_snapshot TEXT";

// Event index batch of step 9 (after "DROP INDEX IF EXISTS idx_event_dedup"). The unique index
// is what makes storing an event idempotent: an event imported without a device key and the same
// event collected live with one are two rows.
inline constexpr std::string_view idx_event_source_dedup_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_event_source_dedup ON access_events("
    "COALESCE(source_device,''),node,event_time,user_no,card_tag,func_code,COALESCE(port,-1))";
inline constexpr std::string_view idx_events_device_func_id_index =
    "CREATE INDEX IF NOT EXISTS idx_events_device_func_id ON access_events(source_device,func_code,id)";
inline constexpr std::string_view idx_events_time_func_index =
    "CREATE INDEX IF NOT EXISTS idx_events_time_func ON access_events(event_time,func_code,id)";
// A member's latest visit is one seek per passage code, and a span of days one range, instead of
// a pass over every event.
inline constexpr std::string_view idx_events_user_func_time_index =
    "CREATE INDEX IF NOT EXISTS idx_events_user_func_time ON access_events(user_no,func_code,event_time)";
// The access log numbers its records in this order (stored time, else the card machine's time,
// then id); without it the first and the newest page of a long log sort every row.
inline constexpr std::string_view access_events_recorded_index =
    "CREATE INDEX IF NOT EXISTS access_events_recorded ON access_events(COALESCE(created_at,event_time,''),id)";

// One link per event, keyed by the event; attendance_punch_source_lookup finds the events behind
// a punch.
inline constexpr std::string_view event_punch_links_table = R"sql(CREATE TABLE IF NOT EXISTS event_punch_links(
  event_id INTEGER PRIMARY KEY,
  user_no INTEGER NOT NULL,
  date TEXT NOT NULL,
  time TEXT NOT NULL))sql";
// Files of one earlier version keyed their links by the punch (WITHOUT ROWID, no index beside);
// their links are copied back into the table above.
inline constexpr std::string_view event_punch_links_by_punch_mark = "WITHOUT ROWID";
// The first event of such a file linked to more than one punch, with the number of its links.
inline constexpr std::string_view event_punch_links_doubled =
    "SELECT event_id,COUNT(*) FROM event_punch_links GROUP BY event_id HAVING COUNT(*)>1 ORDER BY event_id LIMIT 1";

// ---- event collection journal --------------------------------------------------------------

// Every raw frame is stored before it is parsed and before the event leaves the machine; a frame
// received again raises seen_count instead of adding a row.
inline constexpr std::string_view event_receipts_table = R"sql(CREATE TABLE IF NOT EXISTS event_receipts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_device TEXT NOT NULL,
  requested_node INTEGER NOT NULL,
  raw_frame BLOB NOT NULL,
  parser_version INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'received',
  event_id INTEGER,
  detail TEXT NOT NULL DEFAULT '',
  seen_count INTEGER NOT NULL DEFAULT 1,
  first_seen TEXT NOT NULL DEFAULT (datetime('now')),
  last_seen TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE(source_device,raw_frame,parser_version)))sql";

inline constexpr std::string_view event_transport_health_table = R"sql(CREATE TABLE IF NOT EXISTS event_transport_health(
  source_device TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  checked_at TEXT NOT NULL DEFAULT (datetime('now')),
  last_response_at TEXT))sql";

inline constexpr std::string_view event_transport_detail_table = R"sql(CREATE TABLE IF NOT EXISTS event_transport_detail(
  source_device TEXT PRIMARY KEY,
  detail TEXT NOT NULL DEFAULT '',
  checked_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";

inline constexpr std::string_view event_collection_notices_table = R"sql(CREATE TABLE IF NOT EXISTS event_collection_notices(
  source_device TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  first_seen TEXT NOT NULL DEFAULT (datetime('now')),
  last_seen TEXT NOT NULL DEFAULT (datetime('now')),
  seen_count INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY(source_device,kind)))sql";

// Append-only; a machine's current link state is its row with the highest id.
inline constexpr std::string_view device_link_log_table = R"sql(CREATE TABLE IF NOT EXISTS device_link_log(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_device TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('offline','online')),
  at TEXT NOT NULL DEFAULT (datetime('now','localtime'))))sql";
inline constexpr std::string_view device_link_log_at_index =
    "CREATE INDEX IF NOT EXISTS device_link_log_at ON device_link_log(at)";

inline constexpr std::string_view device_poll_stats_table = R"sql(CREATE TABLE IF NOT EXISTS device_poll_stats(
  source_device TEXT NOT NULL,
  bucket TEXT NOT NULL,
  ok INTEGER NOT NULL DEFAULT 0,
  fail INTEGER NOT NULL DEFAULT 0,
  drops INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(source_device,bucket)) WITHOUT ROWID)sql";

inline constexpr std::string_view queue_sessions_table = R"sql(CREATE TABLE IF NOT EXISTS queue_sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device TEXT NOT NULL,
  epoch TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";
// A machine has at most one open session.
inline constexpr std::string_view queue_exclusive_session_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS queue_exclusive_session ON queue_sessions(device) "
    "WHERE state IN ('active','blocked')";

// Journaled before the removal command is sent.
inline constexpr std::string_view queue_advances_table = R"sql(CREATE TABLE IF NOT EXISTS queue_advances(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  receipt_id INTEGER NOT NULL,
  device TEXT NOT NULL,
  epoch TEXT NOT NULL,
  position INTEGER NOT NULL,
  raw_frame BLOB NOT NULL,
  state TEXT NOT NULL DEFAULT 'prepared',
  reason TEXT NOT NULL DEFAULT '',
  response BLOB,
  send_started INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  finished_at TEXT,
  UNIQUE(device,epoch,position)))sql";
// A machine has at most one unresolved advance.
inline constexpr std::string_view queue_one_unresolved_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS queue_one_unresolved ON queue_advances(device) "
    "WHERE state IN ('prepared','inflight','acknowledged','uncertain')";

inline constexpr std::string_view queue_holds_table = R"sql(CREATE TABLE IF NOT EXISTS queue_holds(
  device TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  held_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";

}  // namespace schema
