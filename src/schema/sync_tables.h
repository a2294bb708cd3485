// Table and index statements of the durable queues that change what the card machines hold:
// the apply queue, the configuration proven on each machine, positions still to be cleared, and
// the fingerprint template store with its job queue. The open sequence executes them.
//
// Tables:  apply_jobs_table, apply_items_table, apply_run_devices_table,
//          device_config_applied_table, pending_clear_table, biometric_vault_table,
//          fingerprint_jobs_table, fingerprint_job_items_table
// Indexes: apply_items_queue_index, apply_items_scope_index, fingerprint_job_queue_index
// Watch:   person_sync_watch_table with one trigger per event on each of
//          person_sync_watched_tables (created last in the open sequence)
//
// An item is 'verified' only when the machine was read back and matched; one whose outcome cannot
// be proven goes to 'review' and is never sent again on its own. No table here declares a foreign
// key: job ids, user positions and device keys are matched by value.
#pragma once

#include <array>
#include <string_view>

namespace schema {

inline constexpr std::string_view apply_jobs_table = R"sql(CREATE TABLE IF NOT EXISTS apply_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  actor_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";

// kind, lift_to and lift_users are in the statement of new files; step 17 adds them, with the
// same declarations, to files that lack them.
inline constexpr std::string_view apply_items_table = R"sql(CREATE TABLE IF NOT EXISTS apply_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  msg TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  kind TEXT NOT NULL DEFAULT 'person',
  lift_to INTEGER,
  lift_users TEXT))sql";
inline constexpr std::string_view apply_items_queue_index =
    "CREATE INDEX IF NOT EXISTS apply_items_queue ON apply_items(state,device_key)";
inline constexpr std::string_view apply_items_scope_index =
    "CREATE INDEX IF NOT EXISTS apply_items_scope ON apply_items(device_key,user_no,id)";

// 'queued' means queued, 'offline' skipped because offline, 'nothing' nothing to apply.
inline constexpr std::string_view apply_run_devices_table = R"sql(CREATE TABLE IF NOT EXISTS apply_run_devices(
  job_id INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('queued','offline','nothing')),
  pending INTEGER NOT NULL DEFAULT 0,
  msg TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(job_id,device_key)))sql";

// When the current digest differs from the stored one, the kind is waiting to be applied.
inline constexpr std::string_view device_config_applied_table = R"sql(CREATE TABLE IF NOT EXISTS device_config_applied(
  device_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  verified_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY(device_key,kind)))sql";

inline constexpr std::string_view pending_clear_table = R"sql(CREATE TABLE IF NOT EXISTS pending_clear(
  person_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  PRIMARY KEY(person_id,device_key)))sql";

inline constexpr std::string_view biometric_vault_table = R"sql(CREATE TABLE IF NOT EXISTS biometric_vault(
  user_no INTEGER PRIMARY KEY,
  card_tag INTEGER NOT NULL,
  source_device TEXT NOT NULL,
  template_blob BLOB NOT NULL,
  record_lengths TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  actor_id INTEGER))sql";

inline constexpr std::string_view fingerprint_jobs_table = R"sql(CREATE TABLE IF NOT EXISTS fingerprint_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL CHECK(mode IN ('capture','copy')),
  source_device TEXT NOT NULL,
  label TEXT NOT NULL,
  actor_id INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))))sql";

inline constexpr std::string_view fingerprint_job_items_table = R"sql(CREATE TABLE IF NOT EXISTS fingerprint_job_items(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  target_device TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  msg TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE(job_id,user_no,target_device)))sql";
inline constexpr std::string_view fingerprint_job_queue_index =
    "CREATE INDEX IF NOT EXISTS fingerprint_job_queue ON fingerprint_job_items(state,target_device)";

// One row whose stamp every change of what the people's sync tally reads sets to a new random
// number, in the same transaction as the change: a tally kept with the stamp it was read at is
// served while the stamp is unchanged. Random, not a counter, so that a rolled-back change or a
// restored copy never shows a stamp that a kept tally of other contents carries.
inline constexpr std::string_view person_sync_watch_table = R"sql(CREATE TABLE IF NOT EXISTS person_sync_watch(
  id INTEGER PRIMARY KEY CHECK(id=1),
  stamp INTEGER NOT NULL))sql";
inline constexpr std::string_view person_sync_watch_seed =
    "INSERT OR IGNORE INTO person_sync_watch(id,stamp) VALUES(1,random())";
inline constexpr std::array<std::string_view, 10> person_sync_watched_tables{
    "access_group_devices", "access_groups", "configured_devices", "device_scans", "device_upload_attempts",
    "lift_cars",            "lift_floors",   "person_identity",    "user_access",  "users"};
// {0} table, {1} name suffix, {2} event.
inline constexpr std::string_view person_sync_watch_trigger =
    "CREATE TRIGGER IF NOT EXISTS {0}_sync_watch_{1} AFTER {2} ON {0} "
    "BEGIN UPDATE person_sync_watch SET stamp=random() WHERE id=1; END";

}  // namespace schema
