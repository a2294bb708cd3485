#include "schema/open_steps.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "access_log/log_tables.h"
#include "attendance/day/evaluation_cache.h"
#include "schema/access_tables.h"
#include "schema/accounts_tables.h"
#include "schema/attendance_tables.h"
#include "schema/deferred_indexes.h"
#include "schema/devices_tables.h"
#include "schema/home_tables.h"
#include "schema/table_ops.h"
#include "schema/payroll_tables.h"
#include "schema/people_tables.h"
#include "schema/sync_tables.h"
#include "schema/system_tables.h"
#include "schema/upgrade.h"

namespace schema {
namespace {

using namespace schema;

// The statements run in the order of the list, so an index must stand after the table it is on.
// Nothing here undoes the statements that ran before a failing one; that is left to whatever
// transaction the caller holds.
db::Status exec_all(db::Db& db, std::initializer_list<std::string_view> statements) {
  for (auto sql : statements)
    if (auto s = db.exec(sql); !s) return s;
  return {};
}

// The comparison is exact, while SQLite ignores case in column names. A name must be spelled here
// as the table spells it: asking for `Email` where the table has `email` would report it missing,
// and the ALTER that follows would fail as a duplicate.
bool has(const std::vector<std::string>& cols, std::string_view name) {
  return std::find(cols.begin(), cols.end(), name) != cols.end();
}

// One column to add. The declaration is pasted into ALTER TABLE as it stands, so it must meet
// SQLite's rules for an added column: NOT NULL needs a default that is not null, and neither
// PRIMARY KEY nor UNIQUE is accepted.
struct Column {
  std::string_view name;
  std::string_view declaration;
};

// Probe form "one list": the table's columns are read once and each missing one is added.
db::Status add_missing_from_list(db::Db& db, std::string_view table, const std::vector<std::string>& cols,
                             std::initializer_list<Column> wanted) {
  // `cols` is not refreshed as columns are added, so each name may stand in `wanted` only once.
  // The columns are added in list order, each after the last one in the table.
  for (const auto& c : wanted)
    if (!has(cols, c.name))
      if (auto s = db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, c.name, c.declaration)); !s) return s;
  return {};
}

// Reads the column list itself and adds from it. A caller that must also know which columns were
// there before, as step 11 does for `email`, reads the list on its own and calls
// `add_missing_from_list` instead.
db::Status add_missing(db::Db& db, std::string_view table, std::initializer_list<Column> wanted) {
  auto cols = table_columns(db, table);
  if (!cols) return std::unexpected(cols.error());
  return add_missing_from_list(db, table, *cols, wanted);
}

// Hands over one column at a time to `add_column_if_missing`, so no column list is held between
// the additions, unlike in `add_missing`.
db::Status add_each_if_missing(db::Db& db, std::string_view table, std::initializer_list<Column> wanted) {
  for (const auto& c : wanted)
    if (auto s = add_column_if_missing(db, table, c.name, c.declaration); !s) return s;
  return {};
}

db::Result<bool> column_exists(db::Db& db, std::string_view table, std::string_view column) {
  auto v = db.query_int(fmt::format("SELECT EXISTS(SELECT 1 FROM pragma_table_info('{}') WHERE name=?1)", table), column);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

// Sends the ALTER without looking first and leaves it to `tolerate_duplicate_column` to judge the
// result. Step 6 repeats its statements on every run, so a column that is already there has to
// count as success; an error that is still left after that ends the step.
db::Status alter_tolerating_duplicate(db::Db& db, const std::string& sql) {
  auto r = tolerate_duplicate_column(db.run(sql));
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---- steps 1 to 7 ----

db::Status step1_core_tables(db::Db& db) {
  // Must run first and outside a transaction: SQLite does not change to WAL, nor change the
  // synchronous level, while a transaction is open.
  if (auto s = connection_pragmas(db); !s) return s;
  return exec_all(db, {pending_user_deletes_table, users_table, employment_history_table, legacy_user_profiles_table,
                       controllers_table, access_events_table, door_commands_table, punches_table});
}

// Works on tables that step 1 has just made sure of. It serves files in which those tables already
// existed in an earlier form, since creating a table does not add columns to one that is there.
db::Status step2_core_columns(db::Db& db) {
  if (auto s = add_each_if_missing(db, "legacy_user_profiles",
                                   {{"access_mode", "INTEGER"},
                                    {"department1_name", "TEXT"},
                                    {"department2_name", "TEXT"},
                                    {"attendance_group_name", "TEXT"},
                                    {"phone2", "TEXT"}});
      !s)
    return s;
  if (auto s = add_column_if_missing(db, "users", "alias", "TEXT"); !s) return s;
  if (auto s = add_column_if_missing(db, "punches", "direction", "TEXT"); !s) return s;
  if (auto s = add_column_if_missing(db, "users", "pin", "INTEGER"); !s) return s;
  // Rows already in the table take the defaults at once, so every user of an older file becomes
  // 'active' and 'staff', while both employment dates stay NULL. The default of `person_kind` has
  // to be a value that its own CHECK admits.
  if (auto s = add_missing(db, "users",
                           {{"employment_status", "TEXT NOT NULL DEFAULT 'active'"},
                            {"employment_end", "TEXT"},
                            {"employment_start", "TEXT"},
                            {"person_kind", "TEXT NOT NULL DEFAULT 'staff' CHECK(person_kind IN ('staff','member'))"}});
      !s)
    return s;
  return add_missing(db, "employment_history", {{"old_start", "TEXT"}, {"new_start", "TEXT"}});
}

db::Status step3_access_backup_member_tables(db::Db& db) {
  return exec_all(db, {access_groups_table, legacy_access_group_map_table, device_upload_attempts_table,
                       access_group_devices_table, user_access_table, time_zones_table, holiday_dates_table,
                       timezone_editors_table, timezone_profiles_table, timezone_retired_table,
                       timezone_retired_refs_table, timezone_retired_person_index, migration_backups_table,
                       migration_backups_created_index, scheduled_backup_runs_table, member_profiles_table,
                       member_share_links_table});
}

// The column name is bound in the probe but pasted into the ALTER, which takes no parameters for
// names; it comes from the fixed list in the loop. Existing members get NULL in each added column.
db::Status step4_member_columns(db::Db& db) {
  for (std::string_view col : {"anonymized_at", "valid_until", "auto_revoked_at"}) {
    // The query gives 1 when the column is there and 0 when it is not, so only 0 leads to the
    // ALTER.
    auto v = db.query_int("SELECT COUNT(*)>0 FROM pragma_table_info('member_profiles') WHERE name=?1", col);
    if (!v) return std::unexpected(v.error());
    if (v->value_or(0) == 0)
      if (auto s = db.exec(fmt::format("ALTER TABLE member_profiles ADD COLUMN {} TEXT", col)); !s) return s;
  }
  return {};
}

// The rows of both tables go with them and this step copies nothing out. IF EXISTS makes the step
// do nothing on later runs.
db::Status step5_drop_obsolete(db::Db& db) {
  return exec_all(db, {"DROP TABLE IF EXISTS holidays", "DROP TABLE IF EXISTS legacy_special_holidays"});
}

db::Status step6_access_columns(db::Db& db) {
  // These nine start at 0 for rows that are already there. A file that has some of them gets just
  // the others, because each column has its own statement and each duplicate is passed over by
  // itself.
  for (std::string_view col :
       {"zone2", "patrol", "expire_enable", "guest", "pwd_change", "antipassback", "expire_y", "expire_m", "expire_d"})
    if (auto s = alter_tolerating_duplicate(db, fmt::format("ALTER TABLE user_access ADD COLUMN {} INTEGER NOT NULL DEFAULT 0", col)); !s)
      return s;
  // Kept apart from the loop above because of the default: existing rows must read 1 in these two
  // columns, and a column moved to the other list would read 0 for them.
  for (std::string_view col : {"fp_card_omit", "card_fp_omit"})
    if (auto s = alter_tolerating_duplicate(db, fmt::format("ALTER TABLE user_access ADD COLUMN {} INTEGER NOT NULL DEFAULT 1", col)); !s)
      return s;
  if (auto s = alter_tolerating_duplicate(db, "ALTER TABLE access_group_devices ADD COLUMN door_bits INTEGER NOT NULL DEFAULT 65535"); !s)
    return s;
  return alter_tolerating_duplicate(db, "ALTER TABLE access_groups ADD COLUMN builtin TEXT NOT NULL DEFAULT ''");
}

// ---- steps 9 to 33 ----

constexpr int kPrimaryKeyConflict = 1555;  // SQLITE_CONSTRAINT_PRIMARYKEY
// The placeholders are filled from the first and second columns of `event_punch_links_doubled`,
// the event's number and then its count of punches, so that query and this text must keep the same
// order.
constexpr const char* kDoubledLinkTemplate = "通行紀錄 #{} 連到 {} 筆打卡，無法整理打卡連結；資料庫沒有升級";

// A file keyed by the punch has its links copied back, one per event. An event linked twice is
// reported and the file keeps its table: which of the links is right is not ours to guess.
db::Status event_punch_links_by_event(db::Db& db) {
  // SQLite keeps the CREATE text of each table in sqlite_master, and that text tells the two forms
  // of the table apart. No row means that the file has no such table yet.
  auto present = db.query_text("SELECT sql FROM sqlite_master WHERE type='table' AND name='event_punch_links'");
  if (!present) return std::unexpected(present.error());
  // Covers both a missing table and one without the mark of the punch key. The create statement
  // then makes the table or leaves the current one alone, and nothing is copied.
  if (!present->has_value() || (*present)->find(event_punch_links_by_punch_mark) == std::string::npos)
    return db.exec(event_punch_links_table);
  // Looked up before the rebuild, since the new table takes one link per event and a second link
  // would break the copy halfway. The error carries the code SQLite itself gives for a primary key
  // conflict, but with a message that names the first event found.
  auto doubled = db.query_rows(event_punch_links_doubled);
  if (!doubled) return std::unexpected(doubled.error());
  if (!doubled->empty())
    return std::unexpected(db::Error{db::ErrorKind::Sqlite, kPrimaryKeyConflict,
                                     fmt::format(kDoubledLinkTemplate, (*doubled)[0][0].i, (*doubled)[0][1].i)});
  // The old table's indexes vanish when it is dropped, so the lookup index is handed to the
  // rebuild to be made again on the new one.
  return rebuild_table(db, "event_punch_links", table_definition_body(event_punch_links_table),
                       attendance_punch_source_lookup_index);
}

// Must run before the other migration steps: it makes `configured_devices`, to which steps 10 and
// 26 add columns, and gives the events the `source_device` that step 28 joins on.
db::Status step9_event_and_device_tables(db::Db& db) {
  auto cols = table_columns(db, "access_events");
  if (!cols) return std::unexpected(cols.error());
  // The column goes in before the event indexes are created, so that an index may name it even in
  // a file whose events were kept without a source.
  if (auto s = add_missing_from_list(db, "access_events", *cols, {{"source_device", "TEXT"}}); !s) return s;
  if (auto s = exec_all(db, {"DROP INDEX IF EXISTS idx_event_dedup", idx_event_source_dedup_index,
                             idx_events_device_func_id_index, idx_events_time_func_index, idx_events_user_func_time_index,
                             access_events_recorded_index});
      !s)
    return s;
  if (auto s = event_punch_links_by_event(db); !s) return s;
  // Every file this program wrote has the card column; a register without one has no cards to find.
  auto users_cols = table_columns(db, "users");
  if (!users_cols) return std::unexpected(users_cols.error());
  if (std::find(users_cols->begin(), users_cols->end(), "card_tag") != users_cols->end())
    if (auto s = db.exec(users_card_tag_index); !s) return s;
  if (auto s = exec_all(db, {device_config_meta_table, device_clock_table, configured_devices_table,
                             device_probe_health_table});
      !s)
    return s;
  // Device snapshot columns: the list is read afresh for each table's pair.
  for (std::string_view table : {"access_events", "door_commands"})
    if (auto s = add_missing(db, table, {{"device_name_snapshot", "TEXT NOT NULL DEFAULT ''"}, {"device_node_snapshot", "INTEGER"}}); !s)
      return s;
  return {};
}

// Adds the device columns in two halves. Step 10 calls it with `late` false and step 26 with true,
// so a step between the two can count on `retired_at` and `model` but not on `area`, `direction`
// and the rest.
db::Status step10_and_26_device_columns(db::Db& db, bool late) {
  auto cols = table_columns(db, "configured_devices");
  if (!cols) return std::unexpected(cols.error());
  if (!late) return add_missing_from_list(db, "configured_devices", *cols, {{"retired_at", "TEXT"}, {"model", "TEXT NOT NULL DEFAULT 'E'"}});
  // Step 28 reads `direction` from this table when it fills old events, so this half has to come
  // before it. A device that was there already becomes 'single', with `apply_target` 1,
  // `power_saver` 0 and `model_confirmed` 1.
  return add_missing_from_list(db, "configured_devices", *cols,
                               {{"area", "TEXT NOT NULL DEFAULT ''"},
                                {"door_name", "TEXT NOT NULL DEFAULT ''"},
                                {"direction", "TEXT NOT NULL DEFAULT 'single' CHECK(direction IN ('single','in','out'))"},
                                {"apply_target", "INTEGER NOT NULL DEFAULT 1 CHECK(apply_target IN (0,1))"},
                                {"power_saver", "INTEGER NOT NULL DEFAULT 0 CHECK(power_saver IN (0,1))"},
                                {"model_confirmed", "INTEGER NOT NULL DEFAULT 1 CHECK(model_confirmed IN (0,1))"}});
}

// Tables come first in the list and their triggers and indexes after them. The column work below
// is for files whose `auth_accounts` is older than those columns.
db::Status step11_account_tables(db::Db& db) {
  if (auto s = exec_all(db, {auth_accounts_table, auth_sessions_table, auth_limits_table, auth_remote_challenges_table,
                             auth_remote_devices_table, auth_remote_revoke_account_update_trigger,
                             auth_reset_challenges_table, auth_audit_table, auth_audit_search_dropped,
                             auth_audit_trigrams_table, auth_audit_trigrams_mark_table, auth_audit_grams_table,
                             auth_audit_grams_tail_index, auth_audit_grams_mark_table, auth_support_sessions_table,
                             auth_support_used_table, auth_support_prefs_table, auth_account_people_table,
                             auth_account_people_user_index, auth_groups_table, auth_group_permissions_table,
                             auth_account_groups_table, auth_account_groups_group_index, auth_group_denied_table,
                             auth_account_prefs_table});
      !s)
    return s;
  auto cols = table_columns(db, "auth_accounts");
  if (!cols) return std::unexpected(cols.error());
  // Noted before the ALTER, because afterwards the column is always there and the two cases look
  // the same.
  const bool adding_email = !has(*cols, "email");
  if (auto s = add_missing_from_list(db, "auth_accounts", *cols,
                                     {{"disabled_reason", "TEXT"},
                                      {"last_login_at", "TEXT"},
                                      {"email", "TEXT NOT NULL DEFAULT ''"},
                                      {"must_change_password", "INTEGER NOT NULL DEFAULT 0"}});
      !s)
    return s;
  // Runs only in the open that adds `email`: the first time the column is missing, is added as ''
  // and then filled; the next time it is found and this is skipped, so an address left empty later
  // stays empty. The column and its filling must be kept or undone together, or a failed filling
  // would never be tried again.
  if (adding_email) return backfill_account_emails(db);
  return {};
}

db::Status step16_collection_tables(db::Db& db) {
  if (auto s = exec_all(db, {event_receipts_table, event_transport_health_table, device_link_log_table,
                             device_link_log_at_index, device_poll_stats_table, event_transport_detail_table,
                             event_collection_notices_table, todo_snoozes_table, todo_dismissals_table});
      !s)
    return s;
  if (auto s = create_power_saver_indexes(db); !s) return s;
  auto cols = table_columns(db, "event_transport_health");
  if (!cols) return std::unexpected(cols.error());
  // The function ends here for a file that has the column. A new step for every open must
  // therefore go above this line, or upgraded files would not get it.
  if (has(*cols, "last_response_at")) return {};
  if (auto s = db.exec("ALTER TABLE event_transport_health ADD COLUMN last_response_at TEXT"); !s) return s;
  // Seeds the new column once. A row in state 'response' takes its `checked_at`, as that check was
  // answered; a row in another state keeps NULL, since the table does not tell when it last
  // answered.
  return db.exec("UPDATE event_transport_health SET last_response_at=checked_at WHERE state='response'");
}

db::Status step17_queue_and_sync_tables(db::Db& db) {
  if (auto s = exec_all(db, {queue_sessions_table, queue_exclusive_session_index, queue_advances_table,
                             queue_one_unresolved_index, queue_holds_table, apply_jobs_table, apply_items_table,
                             apply_items_queue_index, apply_items_scope_index, apply_run_devices_table,
                             device_config_applied_table});
      !s)
    return s;
  // Items queued before these columns existed become kind 'person' and have NULL in both lift
  // columns.
  if (auto s = add_each_if_missing(db, "apply_items",
                                   {{"kind", "TEXT NOT NULL DEFAULT 'person'"}, {"lift_to", "INTEGER"}, {"lift_users", "TEXT"}});
      !s)
    return s;
  return exec_all(db, {biometric_vault_table, fingerprint_jobs_table, fingerprint_job_items_table,
                       fingerprint_job_queue_index, update_runs_table});
}

// Identities come first, then the tables about departments, positions and approvals. The additions
// to `hr_departments` follow its creation in the same step.
db::Status step19_identity_org_tables(db::Db& db) {
  if (auto s = exec_all(db, {param_snapshots_table, person_identity_table, active_person_slot_index}); !s) return s;
  // Placed after `active_person_slot_index`, so whatever is filled in is already held to that
  // index. There is no condition here, so the function is called on every run and has to find for
  // itself whether anything is left to fill.
  if (auto s = backfill_person_identities(db); !s) return s;
  if (auto s = exec_all(db, {device_scans_table, device_slots_table, pending_clear_table, notify_outbox_table,
                             notify_outbox_status_index, branches_table, hr_departments_table,
                             hr_department_code_unique_index, hr_positions_table, hr_position_name_nocase_index,
                             hr_person_assignments_table, hr_assignment_history_table,
                             hr_assignment_history_person_index});
      !s)
    return s;
  if (auto s = create_people_fix_indexes(db); !s) return s;
  if (auto s = add_missing(db, "hr_departments", {{"sort_order", "INTEGER NOT NULL DEFAULT 0"}}); !s) return s;
  if (auto s = exec_all(db, {person_photos_table, approval_people_table, approval_people_user_index,
                             approval_overrides_table, hr_department_approvers_table});
      !s)
    return s;
  // With foreign keys on, SQLite accepts an added REFERENCES column only if its default is NULL.
  // The declaration therefore has neither NOT NULL nor a default, and departments that are already
  // there start without a parent.
  if (auto s = add_missing(db, "hr_departments", {{"parent_id", "INTEGER REFERENCES hr_departments(id)"}}); !s) return s;
  return add_missing(db, "hr_departments", {{"manager_user_no", "INTEGER"}});
}

db::Status step22_attendance_tables(db::Db& db) {
  // `attendance_punch_source_lookup_index` lies on `event_punch_links`, which step 9 makes, and
  // not on a table of this list. It is named here as well because step 9 hands it on only when it
  // rebuilds that table.
  if (auto s = exec_all(db, {attendance_shifts_table, attendance_shift_segments_table, attendance_rosters_table,
                             attendance_roster_days_table, attendance_assignments_table,
                             attendance_assignment_person_index, attendance_calendar_table,
                             attendance_person_calendar_table, attendance_person_calendar_date_index,
                             attendance_corrections_table, attendance_corrections_day_index,
                             attendance_corrections_pending_unique_index, attendance_overtime_requests_table,
                             attendance_overtime_day_index, attendance_leave_requests_table, attendance_leave_dates_index,
                             attendance_leave_person_overlap_index, attendance_leave_days_table,
                             attendance_leave_days_quota_index, attendance_leave_balances_table,
                             attendance_period_closes_table, attendance_period_closes_status_index,
                             attendance_period_changes_table, attendance_period_changes_pending_index,
                             attendance_exception_acks_table, attendance_close_exceptions_table,
                             attendance_punch_source_lookup_index, attendance_wb_versions_table,
                             attendance_wb_versions_family_index, attendance_wb_assignments_table,
                             attendance_wb_assignment_range_index, attendance_wb_days_table,
                             attendance_wb_published_table, attendance_wb_published_day_index,
                             attendance_wb_confirmations_table, attendance_wb_confirm_day_index,
                             attendance_wb_imports_table});
      !s)
    return s;
  if (auto s = seed_workbench_revision(db); !s) return s;
  // Which day off of the week a weekday without a shift is (例假 or 休息日); empty: not told.
  if (auto s = add_missing(db, "attendance_roster_days",
                           {{"off_kind", "TEXT NOT NULL DEFAULT '' CHECK(off_kind IN ('','rest_day','regular_off'))"}});
      !s)
    return s;
  // Requests that are already there start at stage 1. For leave requests the column is in place
  // before step 25 may rebuild the table, so the rebuild finds it and carries it over.
  for (std::string_view table : {"attendance_leave_requests", "attendance_overtime_requests", "attendance_corrections"}) {
    auto cols = table_columns(db, table);
    if (!cols) return std::unexpected(cols.error());
    if (!has(*cols, "stage"))
      if (auto s = db.exec(fmt::format("ALTER TABLE {} ADD COLUMN stage INTEGER NOT NULL DEFAULT 1", table)); !s) return s;
  }
  return exec_all(db, {attendance_request_approvals_table, attendance_request_approvals_request_index});
}

// True when the stored text still has a CHECK on `source_key` or the UNIQUE pair, in either
// spacing, or does not know 'revoked'. A definition with `UNIQUE (source_key, sha256)` is old even
// if it lists 'revoked'. The current definition must hold 'revoked' and none of the four texts, or
// the table would be rebuilt on every open.
bool shows_old_source_versions_form(const std::string& sql) {
  for (std::string_view old : {"CHECK(source_key IN", "CHECK (source_key IN", "UNIQUE(source_key,sha256)", "UNIQUE (source_key, sha256)"})
    if (sql.find(old) != std::string::npos) return true;
  return sql.find("'revoked'") == std::string::npos;
}

// SQLite cannot drop or change a constraint of an existing table, so an old form is replaced: a
// second table with the current definition, a copy of the rows, then the rename.
db::Status step23_source_versions(db::Db& db) {
  if (auto s = exec_all(db, {payroll_source_versions_table, payroll_source_versions_latest_index}); !s) return s;
  auto sql = table_sql(db, "payroll_source_versions");
  // A definition that cannot be read counts as no reason to rebuild; the step goes on with the
  // table as it is.
  if (sql && shows_old_source_versions_form(*sql)) {
    auto old_cols = table_columns(db, "payroll_source_versions");
    if (!old_cols) return std::unexpected(old_cols.error());
    const std::string v2_create = fmt::format("CREATE TABLE payroll_source_versions_v2({})",
                                              table_definition_body(payroll_source_versions_table));
    // Clears away a `_v2` table that may have been left behind, so that the CREATE does not meet
    // one. The old table and its rows are untouched up to this point.
    if (auto s = db.exec(fmt::format("DROP INDEX IF EXISTS payroll_source_versions_latest;\n"
                                     "DROP TABLE IF EXISTS payroll_source_versions_v2;\n{};",
                                     v2_create));
        !s)
      return s;
    // Read back from the table just made, so the copy goes by what SQLite really created.
    auto new_cols = table_columns(db, "payroll_source_versions_v2");
    if (!new_cols) return std::unexpected(new_cols.error());
    // The same column list stands on both sides of the copy, so each value lands under its own
    // name even when the two tables order their columns differently. The index is made last,
    // because it has to lie on the table that bears the final name.
    if (auto s = db.exec(fmt::format(
            "INSERT INTO payroll_source_versions_v2({0}) SELECT {0} FROM payroll_source_versions;\n"
            "DROP TABLE payroll_source_versions;\n"
            "ALTER TABLE payroll_source_versions_v2 RENAME TO payroll_source_versions;\n"
            "CREATE INDEX payroll_source_versions_latest ON payroll_source_versions(source_key,id DESC);",
            common_columns(*new_cols, *old_cols)));
        !s)
      return s;
  }
  // Stands after the rebuild so that it serves both cases, a table just replaced and one kept as
  // it was.
  return add_missing(db, "payroll_source_versions", {{"applicable_from", "TEXT NOT NULL DEFAULT ''"}});
}

db::Status step24_payroll_tables(db::Db& db) {
  if (auto s = exec_all(db, {payroll_profiles_table, payroll_profiles_effective_index, payroll_items_table,
                             payroll_items_month_index, payroll_runs_table, payroll_runs_month_index,
                             payroll_recurring_items_table, payroll_recurring_person_index,
                             payroll_minimum_wages_table, payroll_month_overrides_table});
      !s)
    return s;
  auto profile_cols = table_columns(db, "payroll_profiles");
  if (!profile_cols) return std::unexpected(profile_cols.error());
  // Has to be read before the columns are added, for the same reason as `adding_email` in step 11.
  const bool adding_disaster_wage = !has(*profile_cols, "disaster_wage");
  // Existing profiles take these defaults at once, so each default has to satisfy the CHECK beside
  // it: a full-time monthly employee with standard labor, health and pension status and rates of
  // 0.
  if (auto s = add_each_if_missing(
          db, "payroll_profiles",
          {{"pay_type", "TEXT NOT NULL DEFAULT 'monthly' CHECK(pay_type IN ('monthly','daily','hourly','part_time'))"},
           {"daily_rate", "INTEGER NOT NULL DEFAULT 0 CHECK(daily_rate BETWEEN 0 AND 1000000000)"},
           {"hourly_rate", "INTEGER NOT NULL DEFAULT 0 CHECK(hourly_rate BETWEEN 0 AND 1000000000)"},
           {"disaster_wage", "INTEGER NOT NULL DEFAULT 0 CHECK(disaster_wage>=0)"},
           {"work_time_type", "TEXT NOT NULL DEFAULT 'full_time' CHECK(work_time_type IN ('full_time','part_time'))"},
           {"labor_status", "TEXT NOT NULL DEFAULT 'standard' CHECK(labor_status IN ('standard','disaster_only','other_unit','none'))"},
           {"health_status", "TEXT NOT NULL DEFAULT 'standard' CHECK(health_status IN ('standard','other_unit','none'))"},
           {"pension_status", "TEXT NOT NULL DEFAULT 'standard' CHECK(pension_status IN ('standard','none'))"},
           {"grade_overrides", "TEXT NOT NULL DEFAULT ''"},
           {"insured_from", "TEXT NOT NULL DEFAULT ''"}});
      !s)
    return s;
  // Fills the new column once, from the pension wage with a ceiling of 72800: a pension wage of
  // 50000 gives 50000, and one of 90000 gives 72800. On later opens the column exists, so a 0
  // entered since then is left alone.
  if (adding_disaster_wage)
    if (auto s = db.exec("UPDATE payroll_profiles SET disaster_wage=MIN(pension_wage,72800) WHERE disaster_wage=0"); !s) return s;
  if (auto s = add_missing(db, "payroll_profiles", {{"monthly_withholding_method", "TEXT NOT NULL DEFAULT 'table'"}}); !s) return s;
  if (auto s = add_missing(db, "payroll_profiles", {{"tax_residency", "TEXT NOT NULL DEFAULT 'unverified'"}}); !s) return s;
  for (Column c : {Column{"nhi_company_salary", "INTEGER NOT NULL DEFAULT 0"}, Column{"nhi_employee_bonus", "INTEGER NOT NULL DEFAULT 0"},
                   Column{"payment_date", "TEXT NOT NULL DEFAULT ''"}, Column{"withholding_method", "TEXT NOT NULL DEFAULT 'monthly_table'"}})
    if (auto s = add_missing(db, "payroll_items", {c}); !s) return s;
  // Comes last because the four columns above, `withholding_method` among them, must be on
  // `payroll_items` before its rows are corrected.
  return fix_bonus_withholding(db);
}

// Copies the sixteen request columns, and `stage` and `person_id` when the old table has them,
// so that approval state and the person link survive the rebuild. The view and the leave-day
// trigger that name the table would make the rename fail; step 33 creates them again.
db::Status rebuild_leave_requests(db::Db& db) {
  auto old_cols = table_columns(db, "attendance_leave_requests");
  if (!old_cols) return std::unexpected(old_cols.error());
  // The `_v2` table is dropped first in case one is there. The old request table stays whole until
  // the copy at the end, so an error before that loses no request.
  if (auto s = db.exec(fmt::format("DROP VIEW IF EXISTS live_attendance_leave_requests;\n"
                                   "DROP TRIGGER IF EXISTS attendance_leave_days_bind_person;\n"
                                   "DROP TABLE IF EXISTS attendance_leave_requests_v2;\n"
                                   "CREATE TABLE attendance_leave_requests_v2({})",
                                   table_definition_body(attendance_leave_requests_table)));
      !s)
    return s;
  auto new_cols = table_columns(db, "attendance_leave_requests_v2");
  if (!new_cols) return std::unexpected(new_cols.error());
  std::vector<std::string> copy = {"id", "user_no", "start_date", "end_date", "leave_type", "reason",
                                   "status", "requested_by", "created_at", "reviewed_by", "reviewed_at",
                                   "review_note", "duration_kind", "part", "start_time", "end_time"};
  // A column that the old table lacks is skipped; one that the definition lacks is added to the
  // new table before the copy. An old table with `stage` but not `person_id` gives a list of
  // seventeen names, and step 33 adds `person_id` afterwards.
  for (Column kept : {Column{"stage", "INTEGER NOT NULL DEFAULT 1"}, Column{"person_id", "INTEGER"}}) {
    if (!has(*old_cols, kept.name)) continue;
    copy.emplace_back(kept.name);
    if (!has(*new_cols, kept.name))
      if (auto s = db.exec(fmt::format("ALTER TABLE attendance_leave_requests_v2 ADD COLUMN {} {}", kept.name, kept.declaration)); !s)
        return s;
  }
  // Both index statements name the table by its final name and so must follow the rename. Run
  // earlier, they would go to the old table and disappear with it.
  return db.exec(fmt::format("INSERT INTO attendance_leave_requests_v2({0}) SELECT {0} FROM attendance_leave_requests;\n"
                             "DROP TABLE attendance_leave_requests;\n"
                             "ALTER TABLE attendance_leave_requests_v2 RENAME TO attendance_leave_requests;\n"
                             "{1};\n{2};",
                             common_columns(copy, *old_cols), attendance_leave_dates_index,
                             attendance_leave_person_overlap_index));
}

db::Status step25_leave_requests(db::Db& db) {
  // Done before a rebuild is considered, so that the old table has all sixteen columns that
  // `rebuild_leave_requests` lists.
  if (auto s = add_missing(db, "attendance_leave_requests",
                           {{"duration_kind", "TEXT NOT NULL DEFAULT 'full_day'"},
                            {"part", "TEXT NOT NULL DEFAULT ''"},
                            {"start_time", "TEXT NOT NULL DEFAULT ''"},
                            {"end_time", "TEXT NOT NULL DEFAULT ''"}});
      !s)
    return s;
  // An unreadable definition means no rebuild.
  auto sql = table_sql(db, "attendance_leave_requests");
  // The word stands for the current list of leave types in the table's definition. The definition
  // must keep holding it, quotes included, or each open would rebuild the table again.
  if (sql && sql->find("'menstrual'") == std::string::npos)
    if (auto s = rebuild_leave_requests(db); !s) return s;
  // Called whether or not the table was rebuilt, and after it, so it reads the requests in their
  // final form.
  return migrate_leave_days_backfill(db);
}

// Attempts recorded before these columns existed count as operation 'write' and have no person or
// fingerprint. The second half of the device columns belongs to this step too.
db::Status step26_upload_attempt_columns(db::Db& db) {
  if (auto s = add_missing(db, "device_upload_attempts", {{"person_id", "INTEGER"}}); !s) return s;
  if (auto s = add_missing(db, "device_upload_attempts", {{"fingerprint", "TEXT"}, {"operation", "TEXT NOT NULL DEFAULT 'write'"}}); !s)
    return s;
  return step10_and_26_device_columns(db, true);
}

db::Status step28_event_snapshot_columns(db::Db& db) {
  auto present = db.query_int("SELECT EXISTS(SELECT 1 FROM pragma_table_info('access_events') WHERE name='device_direction_snapshot')");
  if (!present) return std::unexpected(present.error());
  // The column's absence is the sign that old events were never filled. Once it exists the UPDATE
  // is not run again, so a device whose direction changes later does not alter the direction kept
  // with its past events.
  if (present->value_or(0) == 0) {
    if (auto s = add_column_if_missing(db, "access_events", "device_direction_snapshot", "TEXT"); !s) return s;
    // An event from a device set to 'in' gets 'in'. One whose `source_device` is NULL or matches
    // no configured device finds no row, and COALESCE gives it 'single'.
    if (auto s = db.exec("UPDATE access_events SET device_direction_snapshot=COALESCE((SELECT direction FROM configured_devices d "
                         "WHERE d.device_key=access_events.source_device),'single') WHERE device_direction_snapshot IS NULL");
        !s)
      return s;
  }
  // Older events keep NULL in these columns; nothing in this step fills them from today's names,
  // which may differ from those at the time.
  if (auto s = add_each_if_missing(db, "access_events",
                                   {{"person_no_snapshot", "INTEGER"},
                                    {"alias_snapshot", "TEXT"},
                                    {"emp_id_snapshot", "TEXT"},
                                    {"dept_id_snapshot", "INTEGER"},
                                    {"dept_name_snapshot", "TEXT"},
                                    {"title_snapshot", "TEXT"},
                                    {"door_name_snapshot", "TEXT"},
                                    {"area_snapshot", "TEXT"},
                                    {"deny_reason_snapshot", "TEXT"}});
      !s)
    return s;
  if (auto s = add_each_if_missing(db, "door_commands",
                                   {{"door_name_snapshot", "TEXT"}, {"area_snapshot", "TEXT"}, {"direction_snapshot", "TEXT"}});
      !s)
    return s;
  // What the access log keeps beside the events reads every column above.
  return access_log::keep_tables(db);
}

db::Status step30_lift_tables(db::Db& db) {
  if (auto s = exec_all(db, {lift_cars_table, lift_floors_table, lift_floors_relay_index, lift_applied_table}); !s) return s;
  auto sql = table_sql(db, "lift_cars");
  // The text `IN (1,2)` marks the old constraint, which only a new table can shed. The current
  // definition must not contain that text, or the rebuild would repeat. The copy names its five
  // columns, so further columns of the definition would start from their defaults.
  if (sql && sql->find("IN (1,2)") != std::string::npos) {
    if (auto s = db.exec(fmt::format("CREATE TABLE lift_cars_v2({});\n"
                                     "INSERT INTO lift_cars_v2(id,name,device_key,boards,created_at) "
                                     "SELECT id,name,device_key,boards,created_at FROM lift_cars;\n"
                                     "DROP TABLE lift_cars;\nALTER TABLE lift_cars_v2 RENAME TO lift_cars;",
                                     table_definition_body(lift_cars_table)));
        !s)
      return s;
  }
  return add_column_if_missing(db, "users", "lift_floors", "TEXT NOT NULL DEFAULT ''");
}

// Lets one search text match several ways of writing a constraint: `UNIQUE (user_no,
// effective_from)` becomes `unique(user_no,effective_from)`. It drops the space character only and
// lowers A to Z only; tabs, line breaks and other letters stay as they are.
std::string squeeze_lower(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Rebuilds up to three payroll tables, each judged by its stored definition. Unlike steps 23, 25
// and 30, a definition that cannot be read is an error here and ends the migration.
db::Status step31_payroll_rebuilds(db::Db& db) {
  auto items_sql = table_sql(db, "payroll_items");
  if (!items_sql) return std::unexpected(items_sql.error());
  if (items_sql->find("'adjustment'") == std::string::npos)
    if (auto s = rebuild_table(db, "payroll_items", table_definition_body(payroll_items_table),
                               "CREATE INDEX IF NOT EXISTS payroll_items_month ON payroll_items(month,user_no,id);");
        !s)
      return s;
  auto profiles_sql = table_sql(db, "payroll_profiles");
  if (!profiles_sql) return std::unexpected(profiles_sql.error());
  // The old form allowed one profile for a user number and start date. The constraint is part of
  // the table and goes only with a rebuild; the indexes created further down take its place.
  if (squeeze_lower(*profiles_sql).find("unique(user_no,effective_from)") != std::string::npos)
    if (auto s = rebuild_table(db, "payroll_profiles", table_definition_body(payroll_profiles_table),
                               "CREATE INDEX IF NOT EXISTS payroll_profiles_effective ON payroll_profiles(user_no,effective_from DESC);");
        !s)
      return s;
  auto overrides_sql = table_sql(db, "payroll_month_overrides");
  if (!overrides_sql) return std::unexpected(overrides_sql.error());
  auto override_cols = table_columns(db, "payroll_month_overrides");
  if (!override_cols) return std::unexpected(override_cols.error());
  // Two signs of the old form are accepted: the key over user number and month, or no `id` column.
  // No index text is passed, because this table's indexes are created below, once `person_id` is
  // there.
  if (squeeze_lower(*overrides_sql).find("primarykey(user_no,month)") != std::string::npos || !has(*override_cols, "id"))
    if (auto s = rebuild_table(db, "payroll_month_overrides", table_definition_body(payroll_month_overrides_table), ""); !s)
      return s;
  // Added after the rebuilds, so the column is present whether the table was kept or replaced, and
  // before the indexes by person. Step 33 lists both tables again and then finds nothing to add.
  if (auto s = add_person_id_column(db, "payroll_profiles"); !s) return s;
  if (auto s = add_person_id_column(db, "payroll_month_overrides"); !s) return s;
  if (auto s = exec_all(db, {payroll_profiles_person_eff_index, payroll_profiles_unlinked_eff_index,
                             payroll_month_overrides_person_month_index, payroll_month_overrides_unlinked_month_index});
      !s)
    return s;
  if (auto s = create_payroll_fix_indexes(db); !s) return s;
  return migrate_payroll_item_origin(db);
}

// Payroll runs that exist already get NULL in both columns, so nothing marks them as published.
db::Status step32_payslips(db::Db& db) {
  for (Column c : {Column{"published_at", "TEXT"}, Column{"published_by", "INTEGER"}}) {
    auto e = column_exists(db, "payroll_runs", c.name);
    if (!e) return std::unexpected(e.error());
    if (!*e)
      if (auto s = db.exec(fmt::format("ALTER TABLE payroll_runs ADD COLUMN {} {}", c.name, c.declaration)); !s) return s;
  }
  return db.exec(payroll_payslip_reads_table);
}

db::Status step33_person_binding(db::Db& db) {
  if (auto s = add_missing(db, "person_identity", {{"created_at", "TEXT"}}); !s) return s;
  // The column is nullable on all eight tables, so a row whose person is not known can stay
  // without a link. Rows are linked by the backfill below, once every table has the column.
  for (std::string_view table : {"attendance_leave_requests", "attendance_overtime_requests", "attendance_corrections",
                                 "attendance_leave_balances", "payroll_profiles", "payroll_items",
                                 "payroll_month_overrides", "attendance_leave_days"}) {
    auto cols = table_columns(db, table);
    if (!cols) return std::unexpected(cols.error());
    if (!has(*cols, "person_id"))
      if (auto s = db.exec(fmt::format("ALTER TABLE {} ADD COLUMN person_id INTEGER", table)); !s) return s;
  }
  // Existing rows are linked before the triggers exist, and the triggers then take care of rows
  // written later. Both need `person_id` on the tables above.
  if (auto s = migrate_person_link_backfill(db); !s) return s;
  if (auto s = create_person_bind_triggers(db); !s) return s;  // with the leave-day index
  // Brings back the view that a rebuild of the leave requests dropped in step 25. It follows the
  // column additions, so the views can show the tables with `person_id`.
  if (auto s = refresh_live_views(db); !s) return s;
  if (auto s = add_missing(db, "auth_account_people", {{"person_id", "INTEGER"}}); !s) return s;
  return create_account_people_binding(db);
}

}  // namespace

db::Status schema_steps_autocommit(db::Db& db, const OpenContext&) {
  if (auto s = step1_core_tables(db); !s) return s;
  if (auto s = step2_core_columns(db); !s) return s;
  if (auto s = step3_access_backup_member_tables(db); !s) return s;
  if (auto s = step4_member_columns(db); !s) return s;
  if (auto s = step5_drop_obsolete(db); !s) return s;
  if (auto s = step6_access_columns(db); !s) return s;
  return ensure_builtin_access_group(db);  // step 7
}

// A one-row watch table, seeded once: no write when there is nothing to do.
db::Status create_seeded_watch(db::Db& db, std::initializer_list<std::string_view> tables, std::string_view count_sql,
                               std::string_view seed) {
  if (auto s = exec_all(db, tables); !s) return s;
  // `count_sql` has to count the same table that `tables` creates. A row that is already there is
  // left as it is, so the values a watch has gathered survive every later open.
  auto seeded = db.query_int(count_sql);
  if (!seeded) return std::unexpected(seeded.error());
  if (seeded->value_or(0) == 0)
    if (auto s = db.exec(seed); !s) return s;
  return {};
}

// The trigger text takes four parts: table, name suffix, event and condition. An empty condition
// makes the trigger fire for every row of its event.
db::Status create_close_watch(db::Db& db) {
  if (auto s = create_seeded_watch(db, {attendance_close_watch_table}, "SELECT COUNT(*) FROM attendance_close_watch",
                                   attendance_close_watch_seed);
      !s)
    return s;
  for (std::string_view table : attendance_close_watched_tables)
    for (auto [suffix, event] : {std::pair{"i", "INSERT"}, std::pair{"u", "UPDATE"}, std::pair{"d", "DELETE"}})
      if (auto s = db.exec(fmt::format(attendance_close_watch_trigger, table, suffix, event, "")); !s) return s;
  // Settings are watched through a condition when they are inserted or updated, and without one
  // when they are deleted, so the removal of a setting of whatever key touches the watch.
  for (auto [suffix, event] : {std::pair{"i", "INSERT"}, std::pair{"u", "UPDATE"}})
    if (auto s = db.exec(fmt::format(attendance_close_watch_trigger, "app_settings", suffix, event,
                                     attendance_close_watch_settings_condition));
        !s)
      return s;
  if (auto s = db.exec(fmt::format(attendance_close_watch_trigger, "app_settings", "d", "DELETE", "")); !s) return s;
  // Only a changed or removed punch touches this watch. There is no insert trigger here, so the
  // arrival of new punches does not move it.
  for (auto [suffix, event] : {std::pair{"u", "UPDATE"}, std::pair{"d", "DELETE"}})
    if (auto s = db.exec(fmt::format(attendance_close_watch_trigger, "punches", suffix, event, "")); !s) return s;
  // An update of the health row counts only under the condition; the insert and the delete of a
  // row always count.
  for (auto [suffix, event, when] : {std::tuple{"i", "INSERT", std::string_view()},
                                     std::tuple{"u", "UPDATE", attendance_close_watch_health_condition},
                                     std::tuple{"d", "DELETE", std::string_view()}})
    if (auto s = db.exec(fmt::format(attendance_close_watch_trigger, "event_transport_health", suffix, event, when)); !s)
      return s;
  return {};
}

// A one-row stamp watch: the row, then a trigger for every insert, update and delete on each
// watched table ({0} table, {1} name suffix, {2} event in `trigger_format`).
db::Status create_stamp_watch(db::Db& db, std::string_view table_sql, std::string_view count_sql,
                              std::string_view seed_sql, std::span<const std::string_view> watched_tables,
                              std::string_view trigger_format) {
  if (auto s = create_seeded_watch(db, {table_sql}, count_sql, seed_sql); !s) return s;
  // Three triggers are made for each table, so two tables give six. The format arrives as a
  // parameter, which is why it goes through `fmt::runtime`: a bad placeholder in it is not caught
  // at compile time but throws when this line runs.
  for (std::string_view table : watched_tables)
    for (auto [suffix, event] : {std::pair{"i", "INSERT"}, std::pair{"u", "UPDATE"}, std::pair{"d", "DELETE"}})
      if (auto s = db.exec(fmt::format(fmt::runtime(trigger_format), table, suffix, event)); !s) return s;
  return {};
}

// Two separate watches, each with its own row and tables, so a change to the runs can be told from
// a change to what the payroll is made of.
db::Status create_payroll_watch(db::Db& db) {
  if (auto s = create_stamp_watch(db, payroll_change_watch_table, "SELECT COUNT(*) FROM payroll_change_watch",
                                  payroll_change_watch_seed, payroll_change_watched_tables, payroll_change_watch_trigger);
      !s)
    return s;
  if (auto s = create_stamp_watch(db, payroll_runs_watch_table, "SELECT COUNT(*) FROM payroll_runs_watch",
                                  payroll_runs_watch_seed, payroll_runs_watched_tables, payroll_runs_watch_trigger);
      !s)
    return s;
  return db.exec(payroll_kept_staleness_table);
}

namespace {

// The triggers of the settings that the kept rows read; a file whose triggers have another
// condition (an older list, or every setting as before) gets them anew.
db::Status create_evaluation_setting_triggers(db::Db& db) {
  // Becomes a quoted, comma-separated list such as `'a','b'` for the conditions. The keys are
  // program constants and are not escaped, so none may contain a quote. Changing the list or its
  // order changes the condition, and the triggers are then replaced at the next open.
  std::string keys;
  for (std::string_view key : attendance::kKeptRowSettingKeys) keys += fmt::format("{}'{}'", keys.empty() ? "" : ",", key);
  // The insert condition reads the NEW row and the delete condition the OLD one, since SQLite has
  // just that row at hand in each event. The update has a condition of its own.
  for (auto [suffix, event, when] :
       {std::tuple{"i", "INSERT", fmt::format(attendance_eval_setting_condition, "NEW", keys)},
        std::tuple{"u", "UPDATE", fmt::format(attendance_eval_setting_update_condition, keys)},
        std::tuple{"d", "DELETE", fmt::format(attendance_eval_setting_condition, "OLD", keys)}}) {
    // Must equal the name that `attendance_eval_shared_trigger` forms from `app_settings` and the
    // suffix. Otherwise the probe would not find the trigger, and the drop would not remove it.
    const std::string name = fmt::format("app_settings_eval_watch_{}", suffix);
    // Looks for the exact condition inside the stored trigger text. If it is there the trigger is
    // current and nothing is written, so an up-to-date file gets by with three reads.
    auto current = db.query_int("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name=?1 AND instr(sql,?2)>0",
                                name, when);
    if (!current) return std::unexpected(current.error());
    if (current->value_or(0) > 0) continue;
    // SQLite has no statement to alter a trigger, so the one with the other condition goes first
    // and the new one is created under the same name.
    if (auto s = db.exec(fmt::format("DROP TRIGGER IF EXISTS {}", name)); !s) return s;
    if (auto s = db.exec(fmt::format(attendance_eval_shared_trigger, "app_settings", suffix, event, when)); !s) return s;
  }
  return {};
}

}  // namespace

// The kept day evaluations' watch and its triggers; created on every open, so existing files
// get them too.
db::Status create_evaluation_watch(db::Db& db) {
  if (auto s = create_seeded_watch(db, {attendance_eval_watch_table, attendance_eval_changes_table,
                                        attendance_eval_changes_seq_index},
                                   "SELECT COUNT(*) FROM attendance_eval_watch", attendance_eval_watch_seed);
      !s)
    return s;
  // The retired triggers are dropped before the current ones are made. The trigger for removed
  // punches is created here, by itself, and the loops below leave that case out.
  if (auto s = exec_all(db, {attendance_eval_dropped_triggers, attendance_eval_punch_removed_trigger}); !s) return s;
  // Builds the SELECT that tells a trigger whose evaluations are touched. An update on `user_no`
  // gives `SELECT NEW.user_no AS u UNION SELECT OLD.user_no AS u`, so a row moved from one user to
  // another touches both, and UNION makes one row of two equal numbers. With `person` set, the
  // number is looked up in `person_identity` by the row's person link.
  const auto positions = [](std::string_view event, std::string_view column, bool person) {
    std::string out;
    for (std::string_view row : {std::string_view("NEW"), std::string_view("OLD")}) {
      // An insert has no OLD row and a delete no NEW one; SQLite refuses a trigger that names the
      // row its event lacks.
      if ((row == "NEW" && event == "DELETE") || (row == "OLD" && event == "INSERT")) continue;
      if (!out.empty()) out += " UNION ";
      out += person ? fmt::format("SELECT user_no AS u FROM person_identity WHERE id={}.{}", row, column)
                    : fmt::format("SELECT {}.{} AS u", row, column);
    }
    return out;
  };
  constexpr std::pair<std::string_view, std::string_view> kEvents[] = {{"i", "INSERT"}, {"u", "UPDATE"}, {"d", "DELETE"}};
  // The flag beside each list says how its tables name the person: by `user_no` in the row itself,
  // or by a `person_id` that has to be looked up.
  for (auto [tables, person] : {std::pair{std::span<const std::string_view>(attendance_eval_position_tables), false},
                                std::pair{std::span<const std::string_view>(attendance_eval_person_tables), true}})
    for (std::string_view table : tables)
      for (auto [suffix, event] : kEvents) {
        // New punches and links are found otherwise; a removed punch has its own trigger.
        if ((table == "punches" || table == "event_punch_links") && event == "INSERT") continue;
        if (table == "punches" && event == "DELETE") continue;
        // `person_identity` carries the number in its own row and is read directly. A lookup by id
        // would not find the earlier number after an update, nor the row after a delete.
        const bool own_position = table == "person_identity";
        const std::string who = positions(event, own_position || !person ? "user_no" : "person_id", person && !own_position);
        if (auto s = db.exec(fmt::format(attendance_eval_position_trigger, table, suffix, event, who)); !s) return s;
      }
  // Tables of this list are not tied to one person, so their triggers get no SELECT of users and
  // no condition: any change to them fires.
  for (std::string_view table : attendance_eval_shared_tables)
    for (auto [suffix, event] : kEvents)
      if (auto s = db.exec(fmt::format(attendance_eval_shared_trigger, table, suffix, event, "")); !s) return s;
  if (auto s = create_evaluation_setting_triggers(db); !s) return s;
  // The update condition is the same constant that `create_close_watch` uses, so an edit to it
  // changes what both watches react to.
  for (auto [suffix, event, when] : {std::tuple{"i", "INSERT", std::string_view()},
                                     std::tuple{"u", "UPDATE", attendance_close_watch_health_condition},
                                     std::tuple{"d", "DELETE", std::string_view()}})
    if (auto s = db.exec(fmt::format(attendance_eval_shared_trigger, "event_transport_health", suffix, event, when)); !s)
      return s;
  return {};
}

// The people's sync tally watch and its triggers; created on every open, after every rebuild of
// a watched table, so existing files get them too.
db::Status create_sync_watch(db::Db& db) {
  return create_stamp_watch(db, person_sync_watch_table, "SELECT COUNT(*) FROM person_sync_watch",
                            person_sync_watch_seed, person_sync_watched_tables, person_sync_watch_trigger);
}

// The indexes that hold a stored snapshot's other columns, so that lists of versions never walk
// the snapshots' pages; on every open, after the columns they hold are in place.
db::Status create_snapshot_head_indexes(db::Db& db) {
  return exec_all(db, {attendance_period_closes_head_index, payroll_runs_head_index});
}

// The home page's counts of people; on every open, after any rebuild of users.
db::Status create_people_count_indexes(db::Db& db) {
  return exec_all(db, {users_not_left_index, users_staff_start_index, users_staff_end_index, users_pin_index});
}

// The home page's watch of the access events; on every open, after any rebuild of the table.
db::Status create_access_event_watch(db::Db& db) {
  if (auto s = create_seeded_watch(db, {access_event_watch_table}, "SELECT COUNT(*) FROM access_event_watch",
                                   access_event_watch_seed);
      !s)
    return s;
  // There is no trigger for inserts: the row of this watch moves when an event is changed or
  // removed, and new events do not touch it.
  return exec_all(db, {access_event_watch_update_trigger, access_event_watch_delete_trigger});
}

// Runs steps 9 to 33 and then the watches and indexes. A new step belongs after those that create
// what it reads, and before the watches if it may rebuild a table. Each step must also stand being
// run again on a finished file.
db::Status schema_steps_migration(db::Db& db, const OpenContext& ctx) {
  if (auto s = step9_event_and_device_tables(db); !s) return s;
  // Needs the two device snapshot columns that step 9 has just added to events and door commands.
  if (auto s = fix_device_snapshots(db); !s) return s;
  if (auto s = fix_power_saver_event_names(db); !s) return s;
  if (auto s = step10_and_26_device_columns(db, false); !s) return s;
  if (auto s = step11_account_tables(db); !s) return s;
  // `app_settings` is made this early because the steps that seed settings and the triggers that
  // watch them come later in this list.
  if (auto s = exec_all(db, {app_settings_table, clock_sync_runs_table}); !s) return s;  // step 12
  if (auto s = create_old_permission_tables(db); !s) return s;  // step 13
  if (auto s = seed_setup_wizard_state(db, ctx); !s) return s;  // step 14
  if (auto s = run_account_migrations(db, ctx); !s) return s;  // step 15, with the auth_group_permissions rebuild inside
  if (auto s = step16_collection_tables(db); !s) return s;
  if (auto s = step17_queue_and_sync_tables(db); !s) return s;
  if (auto s = migrate_single_factor_defaults(db); !s) return s;  // step 18
  if (auto s = step19_identity_org_tables(db); !s) return s;
  if (auto s = run_approval_migrations(db); !s) return s;  // step 20
  // Has to stay behind the account and approval migrations of steps 15 and 20: whatever a file
  // still holds in these tables is gone after this line.
  if (auto s = db.exec("DROP TABLE IF EXISTS auth_account_permissions; DROP TABLE IF EXISTS auth_account_team; "
                       "DROP TABLE IF EXISTS approval_scopes; DROP TABLE IF EXISTS external_touch;");
      !s)  // step 21
    return s;
  if (auto s = step22_attendance_tables(db); !s) return s;
  if (auto s = step23_source_versions(db); !s) return s;
  if (auto s = step24_payroll_tables(db); !s) return s;
  if (auto s = step25_leave_requests(db); !s) return s;
  if (auto s = step26_upload_attempt_columns(db); !s) return s;
  if (auto s = exec_all(db, {legacy_card_dropped_table, legacy_unbound_controllers_table, legacy_group_missing_doors_table}); !s)
    return s;  // step 27
  if (auto s = step28_event_snapshot_columns(db); !s) return s;
  if (auto s = seed_attendance_settings(db); !s) return s;  // step 29
  if (auto s = step30_lift_tables(db); !s) return s;
  if (auto s = step31_payroll_rebuilds(db); !s) return s;
  if (auto s = step32_payslips(db); !s) return s;
  if (auto s = step33_person_binding(db); !s) return s;
  // The watches come after the last rebuild, because SQLite removes a table's triggers together
  // with the table. Made before step 31, those on a rebuilt payroll table would be lost until the
  // next open.
  if (auto s = create_close_watch(db); !s) return s;
  if (auto s = create_payroll_watch(db); !s) return s;
  if (auto s = create_evaluation_watch(db); !s) return s;
  if (auto s = create_sync_watch(db); !s) return s;
  if (auto s = create_small_deferred_indexes(db); !s) return s;
  if (auto s = create_snapshot_head_indexes(db); !s) return s;
  if (auto s = create_people_count_indexes(db); !s) return s;
  return create_access_event_watch(db);
}

// WAL mode is recorded in the file, while the synchronous level and the timeout belong to the
// connection and must be set on each one. FULL syncs the log at every commit, and a statement that
// meets a lock waits up to 10,000 ms before it fails as busy.
db::Status connection_pragmas(db::Db& db) {
  return db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA busy_timeout=10000;");
}

// The order matters: employments that have run out are ended first, so the accounts of those
// people can be dealt with in the same open and not at the next one.
db::Status schema_steps_after_commit(db::Db& db, const OpenContext&) {
  if (auto s = end_due_employments(db); !s) return s;  // step 35
  return offboard_departed_accounts(db);  // step 36
}

}  // namespace schema
