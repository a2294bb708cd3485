// Table and index statements of the system's own housekeeping: settings, the snapshot catalogue
// and daily backups, update history, the cloud notification outbox, branches of a head office,
// snoozed and dismissed to-do items, and scheduled clock synchronisation runs.
#pragma once

#include <string_view>

namespace schema {

inline constexpr std::string_view app_settings_table = R"sql(CREATE TABLE IF NOT EXISTS app_settings(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))sql";

inline constexpr std::string_view migration_backups_table = R"sql(CREATE TABLE IF NOT EXISTS migration_backups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('import_before','import_after','restore_guard','restored_point')),
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

inline constexpr std::string_view migration_backups_created_index =
    "CREATE INDEX IF NOT EXISTS migration_backups_created ON migration_backups(created_at DESC,id DESC)";

// One row per local date; `finished_at` is '' (not null) while a run is in progress.
inline constexpr std::string_view scheduled_backup_runs_table = R"sql(CREATE TABLE IF NOT EXISTS scheduled_backup_runs(
  run_date TEXT PRIMARY KEY,
  status TEXT NOT NULL DEFAULT 'running',
  attempts INTEGER NOT NULL DEFAULT 1,
  backup_id INTEGER,
  secondary_path TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  started_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  finished_at TEXT NOT NULL DEFAULT ''
))sql";

// Unix seconds; `finished_at` is null while applying.
inline constexpr std::string_view update_runs_table = R"sql(CREATE TABLE IF NOT EXISTS update_runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  from_version TEXT NOT NULL,
  to_version TEXT NOT NULL,
  trigger TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'applying',
  detail TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  finished_at INTEGER
))sql";

// The key makes each event queue at most once, even after it was dropped.
inline constexpr std::string_view notify_outbox_table = R"sql(CREATE TABLE IF NOT EXISTS notify_outbox(
  key TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  tries INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  done_at INTEGER NOT NULL DEFAULT 0
))sql";

inline constexpr std::string_view notify_outbox_status_index =
    "CREATE INDEX IF NOT EXISTS notify_outbox_status ON notify_outbox(status,created_at)";

// Only the SHA-256 hex of a branch's link token is kept.
inline constexpr std::string_view branches_table = R"sql(CREATE TABLE IF NOT EXISTS branches(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL DEFAULT '',
  pair_hash TEXT NOT NULL DEFAULT '',
  pair_expires INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  paired_at INTEGER NOT NULL DEFAULT 0,
  last_seen INTEGER NOT NULL DEFAULT 0,
  app_version TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
))sql";

// `created_at` has no default in either to-do table: the program writes it.
inline constexpr std::string_view todo_snoozes_table = R"sql(CREATE TABLE IF NOT EXISTS todo_snoozes(
  todo_key TEXT PRIMARY KEY,
  domain TEXT NOT NULL,
  signature TEXT NOT NULL,
  until TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  account_id INTEGER,
  created_at TEXT NOT NULL
))sql";

inline constexpr std::string_view todo_dismissals_table = R"sql(CREATE TABLE IF NOT EXISTS todo_dismissals(
  todo_key TEXT PRIMARY KEY,
  domain TEXT NOT NULL,
  signature TEXT NOT NULL,
  account_id INTEGER,
  created_at TEXT NOT NULL
))sql";

// A run is claimed by an insert that is ignored when its slot already ran that day.
inline constexpr std::string_view clock_sync_runs_table = R"sql(CREATE TABLE IF NOT EXISTS clock_sync_runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  slot TEXT NOT NULL,
  run_date TEXT NOT NULL,
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  ok INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  detail TEXT NOT NULL DEFAULT '',
  UNIQUE(slot,run_date)
))sql";

// Constants of this header:
//   tables:  app_settings_table, migration_backups_table, scheduled_backup_runs_table,
//            update_runs_table, notify_outbox_table, branches_table, todo_snoozes_table,
//            todo_dismissals_table, clock_sync_runs_table
//   indexes: migration_backups_created_index, notify_outbox_status_index

}  // namespace schema
