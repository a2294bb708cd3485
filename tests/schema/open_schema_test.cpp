// What a new file looks like after open_db: every statement of the schema ran, the appended
// columns follow the table statements in the order the sequence adds them, and a second open
// changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "schema/open.h"
#include "schema/access_tables.h"
#include "schema/accounts_tables.h"
#include "schema/attendance_tables.h"
#include "schema/devices_tables.h"
#include "schema/payroll_tables.h"
#include "schema/people_tables.h"
#include "schema/sync_tables.h"
#include "schema/system_tables.h"
#include "support/temp_dir.h"

namespace {

namespace s = schema;

// "CREATE [UNIQUE] TABLE|INDEX|TRIGGER IF NOT EXISTS name ..." -> (type, name)
std::pair<std::string, std::string> object_of(std::string_view sql) {
  const std::string_view marker = "IF NOT EXISTS ";
  // Every statement must contain the marker exactly as written. Without it find() gives npos, the
  // sum below wraps round to 13, and the name is cut from the wrong place.
  auto at = sql.find(marker);
  // Only a word before the marker decides the type, so a TABLE inside a trigger's body does not
  // count. find() returns npos, the largest value, for a missing word, which makes the comparison
  // false; what is neither table nor trigger, CREATE UNIQUE INDEX included, is an index.
  std::string type = sql.find(" TABLE ") < at ? "table" : sql.find(" TRIGGER ") < at ? "trigger" : "index";
  auto start = at + marker.size();
  // A name ends at a space, a bracket or a line break. In "CREATE TABLE IF NOT EXISTS t(x)" the
  // marker is at 13, start is 13 + 14 = 27 and the bracket is at 28, which leaves "t".
  auto end = sql.find_first_of(" (\n", start);
  return {type, std::string(sql.substr(start, end - start))};
}

// Joins the column names with commas in table order, so t(a, b) gives "a,b". A failed query or an
// unknown table gives an empty string, which the caller has to rule out.
std::string columns_of(db::Db& db, const std::string& table) {
  auto rows = db.query_rows("SELECT name FROM pragma_table_info(?1) ORDER BY cid", table);
  std::string out;
  if (rows)
    for (const auto& r : *rows) out += (out.empty() ? "" : ",") + r[0].s;
  return out;
}

// Writes the content of the database as one text: each object with its SQL, the rows of each
// table, then user_version. A change in one of these between two opens shows as a difference
// between two dumps.
std::string dump(db::Db& db) {
  std::string out;
  // Sorted by type and name, so the text does not depend on the order in which the objects were
  // created.
  auto objects = db.query_rows("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  for (const auto& o : *objects) {
    out += o[0].s + " " + o[1].s + " " + o[2].s + "\n";
    if (o[0].s != "table") continue;
    auto rows = db.query_rows("SELECT * FROM \"" + o[1].s + "\"");
    for (const auto& r : *rows) {
      // NULL is spelled out so that it differs from an empty text, and the bar after each value
      // keeps neighbours apart: the row (1, NULL, 'a') becomes "1|NULL|a|".
      for (const auto& v : r) out += (v.is_null() ? std::string("NULL") : v.type == db::Value::Type::Integer ? std::to_string(v.i) : v.s) + "|";
      out += "\n";
    }
  }
  // user_version is kept in the file's header and not in sqlite_master, so it needs a query of its
  // own; -1 stands for a query that gave no value.
  return out + "user_version " + std::to_string(db.query_int("PRAGMA user_version")->value_or(-1));
}

// Compares names and types only; the columns that later statements append are checked by the next
// test.
TEST(OpenDbSchema, NewFileHasEveryTableIndexAndTrigger) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db) << db.error().display();
  // Each entry is looked up by name, so the order here has no meaning. A new table, index or
  // trigger is checked only once its statement is added to this list.
  const std::string_view statements[] = {
      s::users_table,
      s::users_card_tag_index,
      s::user_access_table,
      s::person_identity_table,
      s::active_person_slot_index,
      s::employment_history_table,
      s::legacy_user_profiles_table,
      s::legacy_card_dropped_table,
      s::hr_departments_table,
      s::hr_department_code_unique_index,
      s::hr_positions_table,
      s::hr_position_name_nocase_index,
      s::hr_person_assignments_table,
      s::hr_assignment_history_table,
      s::hr_assignment_history_person_index,
      s::person_photos_table,
      s::pending_user_deletes_table,
      s::member_profiles_table,
      s::member_share_links_table,
      s::access_groups_table,
      s::access_group_devices_table,
      s::time_zones_table,
      s::timezone_editors_table,
      s::timezone_profiles_table,
      s::timezone_retired_table,
      s::timezone_retired_refs_table,
      s::timezone_retired_person_index,
      s::holiday_dates_table,
      s::lift_cars_table,
      s::lift_floors_table,
      s::lift_floors_relay_index,
      s::lift_applied_table,
      s::legacy_access_group_map_table,
      s::legacy_group_missing_doors_table,
      s::legacy_unbound_controllers_table,
      s::auth_accounts_table,
      s::auth_remote_revoke_account_update_trigger,
      s::auth_sessions_table,
      s::auth_limits_table,
      s::auth_remote_challenges_table,
      s::auth_remote_devices_table,
      s::auth_reset_challenges_table,
      s::auth_audit_table,
      s::auth_audit_trigrams_table,
      s::auth_audit_trigrams_mark_table,
      s::auth_audit_grams_table,
      s::auth_audit_grams_tail_index,
      s::auth_audit_grams_mark_table,
      s::auth_support_sessions_table,
      s::auth_support_used_table,
      s::auth_support_prefs_table,
      s::auth_account_prefs_table,
      s::auth_account_people_table,
      s::auth_account_people_user_index,
      s::auth_account_people_person_index,
      s::auth_groups_table,
      s::auth_group_permissions_table,
      s::auth_account_groups_table,
      s::auth_account_groups_group_index,
      s::auth_group_denied_table,
      s::approval_people_table,
      s::approval_people_user_index,
      s::approval_overrides_table,
      s::hr_department_approvers_table,
      s::app_settings_table,
      s::migration_backups_table,
      s::migration_backups_created_index,
      s::scheduled_backup_runs_table,
      s::update_runs_table,
      s::notify_outbox_table,
      s::notify_outbox_status_index,
      s::branches_table,
      s::todo_snoozes_table,
      s::todo_dismissals_table,
      s::clock_sync_runs_table,
      s::configured_devices_table,
      s::controllers_table,
      s::device_config_meta_table,
      s::device_clock_table,
      s::device_probe_health_table,
      s::param_snapshots_table,
      s::device_scans_table,
      s::device_slots_table,
      s::device_upload_attempts_table,
      s::door_commands_table,
      s::punches_table,
      s::access_events_table,
      s::idx_event_source_dedup_index,
      s::idx_events_device_func_id_index,
      s::idx_events_time_func_index,
      s::access_events_recorded_index,
      s::event_punch_links_table,
      s::event_receipts_table,
      s::event_transport_health_table,
      s::event_transport_detail_table,
      s::event_collection_notices_table,
      s::device_link_log_table,
      s::device_link_log_at_index,
      s::device_poll_stats_table,
      s::queue_sessions_table,
      s::queue_exclusive_session_index,
      s::queue_advances_table,
      s::queue_one_unresolved_index,
      s::queue_holds_table,
      s::apply_jobs_table,
      s::apply_items_table,
      s::apply_items_queue_index,
      s::apply_items_scope_index,
      s::apply_run_devices_table,
      s::device_config_applied_table,
      s::pending_clear_table,
      s::biometric_vault_table,
      s::fingerprint_jobs_table,
      s::fingerprint_job_items_table,
      s::fingerprint_job_queue_index,
      s::attendance_shifts_table,
      s::attendance_shift_segments_table,
      s::attendance_rosters_table,
      s::attendance_roster_days_table,
      s::attendance_assignments_table,
      s::attendance_assignment_person_index,
      s::attendance_calendar_table,
      s::attendance_person_calendar_table,
      s::attendance_person_calendar_date_index,
      s::attendance_corrections_table,
      s::attendance_corrections_day_index,
      s::attendance_corrections_pending_unique_index,
      s::attendance_overtime_requests_table,
      s::attendance_overtime_day_index,
      s::attendance_leave_requests_table,
      s::attendance_leave_dates_index,
      s::attendance_leave_person_overlap_index,
      s::attendance_leave_days_table,
      s::attendance_leave_days_quota_index,
      s::attendance_leave_days_person_index,
      s::attendance_leave_balances_table,
      s::attendance_request_approvals_table,
      s::attendance_request_approvals_request_index,
      s::attendance_period_closes_table,
      s::attendance_period_closes_status_index,
      s::attendance_period_changes_table,
      s::attendance_period_changes_pending_index,
      s::attendance_exception_acks_table,
      s::attendance_close_exceptions_table,
      s::attendance_punch_source_lookup_index,
      s::attendance_wb_versions_table,
      s::attendance_wb_versions_family_index,
      s::attendance_wb_assignments_table,
      s::attendance_wb_assignment_range_index,
      s::attendance_wb_days_table,
      s::attendance_wb_published_table,
      s::attendance_wb_published_day_index,
      s::attendance_wb_confirmations_table,
      s::attendance_wb_confirm_day_index,
      s::attendance_wb_imports_table,
      s::payroll_source_versions_table,
      s::payroll_source_versions_latest_index,
      s::payroll_profiles_table,
      s::payroll_profiles_effective_index,
      s::payroll_profiles_person_eff_index,
      s::payroll_profiles_unlinked_eff_index,
      s::payroll_items_table,
      s::payroll_items_month_index,
      s::payroll_runs_table,
      s::payroll_runs_month_index,
      s::payroll_recurring_items_table,
      s::payroll_recurring_person_index,
      s::payroll_minimum_wages_table,
      s::payroll_month_overrides_table,
      s::payroll_month_overrides_person_month_index,
      s::payroll_month_overrides_unlinked_month_index,
      s::payroll_payslip_reads_table,
  };
  for (auto sql : statements) {
    auto [type, name] = object_of(sql);
    auto found = db->query_text("SELECT type FROM sqlite_master WHERE name=?1", name);
    ASSERT_TRUE(found);
    // "missing" is none of the types object_of returns, so an absent object fails here with its
    // name instead of reading an empty optional.
    EXPECT_EQ(found->value_or("missing"), type) << name;
  }
  // Tables of earlier versions are gone or never created on a new file.
  for (const char* old : {"holidays", "legacy_special_holidays", "external_touch", "auth_account_permissions",
                          "auth_account_team", "approval_scopes", "idx_event_dedup", "auth_audit_search",
                          "event_punch_links_new"})
    EXPECT_FALSE(db->query_text("SELECT name FROM sqlite_master WHERE name=?1", old)->has_value()) << old;
}

// SQLite puts an added column at the end, so a table's last columns show the order of the
// additions, which SELECT * and an INSERT without a column list follow.
TEST(OpenDbSchema, AppendedColumnsFollowInSequenceOrder) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db) << db.error().display();
  struct Case {
    const char* table;
    const char* tail;  // the last columns of the table
  };
  // Only the end of each table is fixed here, so its earlier columns may change freely. A column
  // appended later belongs at the end of the tail, or the comparison fails.
  const Case cases[] = {
      {"users", "person_kind,updated_at,lift_floors"},
      {"hr_departments", "updated_at,sort_order,parent_id,manager_user_no"},
      {"configured_devices", "retired_at,model,area,door_name,direction,apply_target,power_saver,model_confirmed"},
      {"attendance_leave_requests", "end_time,stage,person_id"},
      {"attendance_overtime_requests", "stage,person_id"},
      {"attendance_corrections", "stage,person_id"},
      {"attendance_leave_balances", "person_id"},
      {"attendance_leave_days", "person_id"},
      {"payroll_runs", "published_at,published_by"},
      {"door_commands", "door_name_snapshot,area_snapshot,direction_snapshot"},
      {"access_events",
       "device_direction_snapshot,person_no_snapshot,alias_snapshot,emp_id_snapshot,dept_id_snapshot,"
       "dept_name_snapshot,title_snapshot,door_name_snapshot,area_snapshot,deny_reason_snapshot"},
  };
  for (const auto& c : cases) {
    const std::string cols = columns_of(*db, c.table);
    const std::string tail = c.tail;
    // Guards the unsigned subtraction below: a cols shorter than the tail would make it wrap, and
    // substr would throw out_of_range. It also stops the test at a missing table, whose cols is
    // empty.
    ASSERT_GE(cols.size(), tail.size()) << c.table << ": " << cols;
    // Takes as many characters from the end as the tail has: for attendance_leave_days that is the
    // last 9, compared with "person_id".
    EXPECT_EQ(cols.substr(cols.size() - tail.size()), tail) << c.table << ": " << cols;
  }
}

TEST(OpenDbSchema, SecondOpenChangesNothing) {
  testing_support::TempDb t;
  // Declared outside the blocks because each block ends by closing its connection; the second open
  // then starts from what the first one left in the file.
  std::string first, second;
  {
    auto db = schema::open_db(t.path());
    ASSERT_TRUE(db) << db.error().display();
    first = dump(*db);
  }
  {
    auto db = schema::open_db(t.path());
    ASSERT_TRUE(db) << db.error().display();
    second = dump(*db);
  }
  // A rewritten setting, an added row, a changed statement or a new user_version fails here; hence
  // a repeated open must not store a value that differs each time, such as the current time.
  EXPECT_EQ(first, second);
}

}  // namespace
