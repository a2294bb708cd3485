// The card-machine, sync, attendance and payroll tables as a new file gets them: the table
// statements, then the appended columns, then the indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/attendance_tables.h"
#include "schema/devices_tables.h"
#include "schema/payroll_tables.h"
#include "schema/sync_tables.h"
#include "db/sqlite.h"

namespace {

namespace s = schema;

// SetUp runs these in order, and the rerun test runs them a second time against the finished
// schema, so each statement has to tolerate a table that already exists. A table added here also
// needs a row in the column test, which compares the two list lengths before it compares any
// columns.
constexpr std::string_view kTables[] = {
    s::configured_devices_table, s::controllers_table, s::device_config_meta_table, s::device_clock_table,
    s::device_probe_health_table, s::param_snapshots_table, s::device_scans_table, s::device_slots_table,
    s::device_upload_attempts_table, s::door_commands_table, s::punches_table, s::access_events_table,
    s::event_punch_links_table, s::event_receipts_table, s::event_transport_health_table,
    s::event_transport_detail_table, s::event_collection_notices_table, s::device_link_log_table,
    s::device_poll_stats_table, s::queue_sessions_table, s::queue_advances_table, s::queue_holds_table,
    s::apply_jobs_table, s::apply_items_table, s::apply_run_devices_table, s::device_config_applied_table,
    s::pending_clear_table, s::biometric_vault_table, s::fingerprint_jobs_table, s::fingerprint_job_items_table,
    s::attendance_shifts_table, s::attendance_shift_segments_table, s::attendance_rosters_table,
    s::attendance_roster_days_table, s::attendance_assignments_table, s::attendance_calendar_table,
    s::attendance_person_calendar_table, s::attendance_corrections_table, s::attendance_overtime_requests_table,
    s::attendance_leave_requests_table, s::attendance_leave_days_table, s::attendance_leave_balances_table,
    s::attendance_request_approvals_table, s::attendance_period_closes_table, s::attendance_period_changes_table,
    s::attendance_exception_acks_table, s::attendance_close_exceptions_table, s::attendance_wb_versions_table,
    s::attendance_wb_assignments_table, s::attendance_wb_days_table, s::attendance_wb_published_table,
    s::attendance_wb_confirmations_table, s::attendance_wb_imports_table, s::payroll_source_versions_table,
    s::payroll_profiles_table, s::payroll_items_table, s::payroll_runs_table, s::payroll_recurring_items_table,
    s::payroll_minimum_wages_table, s::payroll_month_overrides_table, s::payroll_payslip_reads_table,
};

// In the order the open sequence appends them.
constexpr std::pair<std::string_view, std::string_view> kAppended[] = {
    {"punches", s::punches_direction_column},
    {"access_events", s::access_events_source_device_column},
    {"configured_devices", s::configured_devices_retired_at_column},
    {"configured_devices", s::configured_devices_model_column},
    {"attendance_leave_requests", s::attendance_leave_requests_stage_column},
    {"attendance_overtime_requests", s::attendance_overtime_requests_stage_column},
    {"attendance_corrections", s::attendance_corrections_stage_column},
    {"device_upload_attempts", s::device_upload_attempts_person_id_column},
    {"device_upload_attempts", s::device_upload_attempts_fingerprint_column},
    {"configured_devices", s::configured_devices_area_column},
    {"configured_devices", s::configured_devices_door_name_column},
    {"configured_devices", s::configured_devices_direction_column},
    {"configured_devices", s::configured_devices_apply_target_column},
    {"configured_devices", s::configured_devices_power_saver_column},
    {"configured_devices", s::configured_devices_model_confirmed_column},
    {"access_events", s::access_events_device_direction_snapshot_column},
    {"access_events", s::access_events_person_no_snapshot_column},
    {"access_events", s::access_events_alias_snapshot_column},
    {"access_events", s::access_events_emp_id_snapshot_column},
    {"access_events", s::access_events_dept_id_snapshot_column},
    {"access_events", s::access_events_dept_name_snapshot_column},
    {"access_events", s::access_events_title_snapshot_column},
    {"access_events", s::access_events_door_name_snapshot_column},
    {"access_events", s::access_events_area_snapshot_column},
    {"access_events", s::access_events_deny_reason_snapshot_column},
    {"door_commands", s::door_commands_door_name_snapshot_column},
    {"door_commands", s::door_commands_area_snapshot_column},
    {"door_commands", s::door_commands_direction_snapshot_column},
    {"payroll_runs", s::payroll_runs_published_at_column},
    {"payroll_runs", s::payroll_runs_published_by_column},
    {"attendance_leave_requests", s::attendance_leave_requests_person_id_column},
    {"attendance_overtime_requests", s::attendance_overtime_requests_person_id_column},
    {"attendance_corrections", s::attendance_corrections_person_id_column},
    {"attendance_leave_balances", s::attendance_leave_balances_person_id_column},
    {"attendance_leave_days", s::attendance_leave_days_person_id_column},
};

// SetUp creates these last because SQLite refuses an index on a column that does not exist yet,
// and a column may come from kAppended rather than from the table statement. Like the tables, each
// statement must be able to run again on a finished schema. A unique index also decides which rows
// are accepted, so a change here can alter the results of the constraints test.
constexpr std::string_view kIndexes[] = {
    s::idx_event_source_dedup_index, s::idx_events_device_func_id_index, s::idx_events_time_func_index, s::access_events_recorded_index,
    s::device_link_log_at_index, s::queue_exclusive_session_index, s::queue_one_unresolved_index,
    s::apply_items_queue_index, s::apply_items_scope_index, s::fingerprint_job_queue_index,
    s::attendance_punch_source_lookup_index, s::attendance_assignment_person_index,
    s::attendance_person_calendar_date_index, s::attendance_corrections_day_index,
    s::attendance_corrections_pending_unique_index, s::attendance_overtime_day_index,
    s::attendance_leave_dates_index, s::attendance_leave_person_overlap_index, s::attendance_leave_days_quota_index,
    s::attendance_leave_days_person_index, s::attendance_request_approvals_request_index,
    s::attendance_period_closes_status_index, s::attendance_period_changes_pending_index,
    s::attendance_wb_versions_family_index, s::attendance_wb_assignment_range_index,
    s::attendance_wb_published_day_index, s::attendance_wb_confirm_day_index,
    s::payroll_source_versions_latest_index, s::payroll_profiles_effective_index,
    s::payroll_profiles_person_eff_index, s::payroll_profiles_unlinked_eff_index, s::payroll_items_month_index,
    s::payroll_runs_month_index, s::payroll_recurring_person_index, s::payroll_month_overrides_person_month_index,
    s::payroll_month_overrides_unlinked_month_index,
};

// Stand-ins for the people family's tables that these refer to.
constexpr std::string_view kPeopleStandIns =
    "CREATE TABLE users(user_no INTEGER PRIMARY KEY, name TEXT);"
    "CREATE TABLE person_identity(id INTEGER PRIMARY KEY AUTOINCREMENT, user_no INTEGER NOT NULL, retired_at TEXT);"
    "INSERT INTO users(user_no) VALUES(1),(2);"
    "INSERT INTO person_identity(id,user_no) VALUES(1,1),(2,2);";

// Builds the whole schema in a private in-memory database for each test, so rows or changes made
// by one test never reach another. SetUp does the building, and the helpers read the result back
// from SQLite's own catalogue instead of from the schema constants. That way the tests see what
// SQLite really stored after the ALTER statements, not just what was asked for.
class SchemaFamiliesB : public testing::Test {
 protected:
  // The order is fixed: foreign keys on, people rows, tables, appended columns, indexes. The
  // ASSERT macros matter here, because googletest skips the test body after a fatal failure in
  // SetUp, so a broken statement is reported once with its text instead of as a string of
  // unrelated failures.
  void SetUp() override {
    auto opened = db::Db::open_raw(":memory:", db::open_flags_read_write_create(), 1000);
    ASSERT_TRUE(opened) << opened.error().display();
    // The fixture takes over the connection. An in-memory database lives only as long as its
    // connection, so db_ has to hold it until the test ends.
    db_ = std::move(*opened);
    ASSERT_TRUE(db_.exec("PRAGMA foreign_keys=ON"));
    // Users 1 and 2 and identities 1 and 2 are the only people that exist. Cases that need a valid
    // person use 1, and cases that need a missing one use 9.
    ASSERT_TRUE(db_.exec(kPeopleStandIns));
    for (auto sql : kTables) ASSERT_TRUE(db_.exec(sql)) << sql;
    // ADD COLUMN puts each new column at the end of its table, so the order of kAppended fixes the
    // column order that the first test expects. For payroll_runs, published_at and then
    // published_by follow reopen_reason, the last column of the table statement.
    for (auto [table, decl] : kAppended) {
      // ADD COLUMN has no IF NOT EXISTS form, so each of these can run only once per database.
      // This is why the rerun test repeats the tables and indexes but leaves this list out.
      const std::string alter = "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(decl);
      auto st = db_.exec(alter);
      ASSERT_TRUE(st) << alter << ": " << st.error().display();
    }
    for (auto sql : kIndexes) ASSERT_TRUE(db_.exec(sql)) << sql;
  }

  // Column names in order; a time default is marked =L (local), =U (UTC) or =M (UTC with ms).
  std::string columns(std::string_view table) {
    auto rows = db_.query_rows("SELECT name, COALESCE(dflt_value,'') FROM pragma_table_info(?1)", table);
    EXPECT_TRUE(rows);
    std::string out;
    for (const auto& r : *rows) {
      if (!out.empty()) out += ' ';
      out += r[0].s;
      // The default is compared as exact text, as SQLite reports it without the outer parentheses
      // of an expression default. read_at in device_clock, with datetime('now'), comes out as
      // read_at=U. Any other default, such as a number or a word, adds no mark, so this test
      // checks only the time defaults. Rewriting a time default with other spacing would lose its
      // mark and fail the comparison.
      if (r[1].s == "datetime('now','localtime')") out += "=L";
      if (r[1].s == "datetime('now')") out += "=U";
      if (r[1].s == "strftime('%Y-%m-%d %H:%M:%f','now')") out += "=M";
    }
    return out;
  }

  std::string stored_sql(std::string_view table) {
    // sqlite_master keeps the text of the CREATE TABLE statement, and ADD COLUMN edits that text,
    // so the result includes the appended columns.
    auto v = db_.query_text("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", table);
    // The query can fail, or succeed without a value, and both are tested. The check belongs here
    // because the empty string returned afterwards would satisfy every EXPECT_FALSE in the
    // old-forms test, and a wrong table name would then look like a pass.
    EXPECT_TRUE(v && *v) << table;
    return v && *v ? **v : std::string();
  }

  db::Db db_;
};

// Compares each table's columns, as one space-separated string, with a list written out by hand.
// Column order is part of the contract: some inserts in this file give values by position, with no
// column list, so a moved column would put values in the wrong place.
TEST_F(SchemaFamiliesB, NewFileHasEveryColumnInOrderWithItsTimeDefault) {
  struct Case {
    std::string_view table;
    std::string_view columns;
  };
  // Appended columns stand at the end of their row here even where they would read better
  // elsewhere. In attendance_leave_requests, stage and person_id come after end_time because
  // kAppended adds them after the table is created, stage first.
  const Case cases[] = {
      {"configured_devices",
       "device_key address node name retired_at model area door_name direction apply_target power_saver "
       "model_confirmed"},
      {"controllers", "node ip name"},
      {"device_config_meta", "id"},
      {"device_clock", "device_key drift device_time read_at=U"},
      {"device_probe_health", "device_key state detail checked_at=M"},
      {"param_snapshots", "id device_key device_name model name data taken_at=U"},
      {"device_scans", "id device_key capacity next_slot state started_at=U finished_at source"},
      {"device_slots", "scan_id user_no card_tag pin mode zone doors expire_y expire_m expire_d level option"},
      {"device_upload_attempts",
       "id device_key user_no preview_token allowed door_bits state operation started_at=U finished_at person_id "
       "fingerprint"},
      {"door_commands",
       "id device_key node door actor_id actor_name device_name_snapshot device_node_snapshot state detail "
       "created_at=L door_name_snapshot area_snapshot direction_snapshot"},
      {"punches", "user_no date time source direction"},
      {"access_events",
       "id node event_time func_code event_name user_no card_tag card_display name_snapshot device_name_snapshot "
       "device_node_snapshot port created_at=L source_device device_direction_snapshot person_no_snapshot "
       "alias_snapshot emp_id_snapshot dept_id_snapshot dept_name_snapshot title_snapshot door_name_snapshot "
       "area_snapshot deny_reason_snapshot"},
      {"event_punch_links", "event_id user_no date time"},
      {"event_receipts",
       "id source_device requested_node raw_frame parser_version state event_id detail seen_count first_seen=U "
       "last_seen=U"},
      {"event_transport_health", "source_device state failures checked_at=U last_response_at"},
      {"event_transport_detail", "source_device detail checked_at=U"},
      {"event_collection_notices", "source_device kind detail first_seen=U last_seen=U seen_count"},
      {"device_link_log", "id source_device state at=L"},
      {"device_poll_stats", "source_device bucket ok fail drops"},
      {"queue_sessions", "id device epoch state created_at=U"},
      {"queue_advances",
       "id session_id receipt_id device epoch position raw_frame state reason response send_started created_at=U "
       "finished_at"},
      {"queue_holds", "device reason held_at=U"},
      {"apply_jobs", "id label actor_id created_at=U"},
      {"apply_items", "id job_id user_no device_key fingerprint state msg updated_at=U kind lift_to lift_users"},
      {"apply_run_devices", "job_id device_key status pending msg"},
      {"device_config_applied", "device_key kind fingerprint verified_at=U"},
      {"pending_clear", "person_id user_no device_key state"},
      {"biometric_vault", "user_no card_tag source_device template_blob record_lengths updated_at=U actor_id"},
      {"fingerprint_jobs", "id mode source_device label actor_id created_at=U"},
      {"fingerprint_job_items", "id job_id user_no target_device state msg updated_at=U"},
      {"attendance_shifts",
       "id name start_minute end_minute break_start_minute break_end_minute late_grace early_grace created_at=U"},
      {"attendance_shift_segments", "shift_id segment_no start_offset end_offset"},
      {"attendance_rosters", "id name created_at=U"},
      {"attendance_roster_days", "roster_id weekday workday_shift_id holiday_mode holiday_shift_id off_kind"},
      {"attendance_assignments", "id person_id roster_id starts_on ends_on created_at=U"},
      {"attendance_calendar", "date kind shift_id name"},
      {"attendance_person_calendar", "user_no date kind shift_id name created_by created_at=L"},
      {"attendance_corrections",
       "id user_no work_date punch_date punch_time punch_kind reason status created_by created_at=L reviewed_by "
       "reviewed_at review_note stage person_id"},
      {"attendance_overtime_requests",
       "id user_no work_date start_time end_time reason status requested_by created_at=L reviewed_by reviewed_at "
       "review_note stage person_id"},
      {"attendance_leave_requests",
       "id user_no start_date end_date leave_type reason status requested_by created_at=L reviewed_by reviewed_at "
       "review_note duration_kind part start_time end_time stage person_id"},
      {"attendance_leave_days", "request_id user_no leave_type work_date units slot_start slot_end person_id"},
      {"attendance_leave_balances",
       "user_no year leave_type entitled_days carry_days updated_by updated_at=L person_id"},
      {"attendance_request_approvals", "id kind request_id stage decision actor_id by_staff note at=L"},
      {"attendance_period_closes",
       "id month version status snapshot_json snapshot_sha256 closed_by closed_at=L reopened_by reopened_at "
       "reopen_reason"},
      {"attendance_period_changes",
       "id month user_no punch_date punch_time source received_at=L incorporated_close_id"},
      {"attendance_exception_acks", "person_id work_date kind fingerprint reason acked_by acked_at=L"},
      {"attendance_close_exceptions", "close_id open_count counts_json acknowledged_by acknowledged_at=L"},
      {"attendance_wb_versions", "id family kind name payload created_by created_at=L"},
      {"attendance_wb_assignments", "id person_id plan_id starts_on ends_on created_by created_at=L"},
      {"attendance_wb_days", "person_id work_date payload created_by"},
      {"attendance_wb_published", "id person_id work_date payload reason created_by created_at=L"},
      {"attendance_wb_confirmations",
       "id person_id work_date source_revision shift_index reason created_by created_at=L"},
      {"attendance_wb_imports", "actor preview request_hash result created_at=L"},
      {"payroll_source_versions",
       "id source_key source_title source_url payload sha256 record_count effective_from applicable_from status "
       "retrieved_at=L reviewed_by reviewed_at"},
      {"payroll_profiles",
       "id user_no effective_from base_salary pay_type daily_rate hourly_rate labor_wage disaster_wage health_wage "
       "pension_wage health_dependents tax_dependents monthly_withholding_method tax_residency "
       "employer_pension_rate voluntary_pension_rate disaster_rate_bp work_time_type labor_status health_status "
       "pension_status grade_overrides insured_from included exception_note person_id created_by created_at=L"},
      {"payroll_items",
       "id month user_no kind label amount note payment_date withholding_method nhi_company_salary "
       "nhi_employee_bonus adjustment_target origin person_id created_by created_at=L"},
      {"payroll_runs",
       "id month version status snapshot_json snapshot_sha256 created_by created_at=L approved_by approved_at "
       "reopen_reason published_at published_by"},
      {"payroll_recurring_items",
       "id person_id kind label amount counts_as_wage prorate_on_partial_month withholding_method "
       "nhi_company_salary from_month to_month note created_by created_at=L"},
      {"payroll_minimum_wages", "effective_from monthly hourly source_note created_by created_at=L"},
      {"payroll_month_overrides",
       "id user_no month insured_start insured_end health_moved_out leave_prepaid person_id updated_by "
       "updated_at=L"},
      {"payroll_payslip_reads", "run_id person_id read_at=L"},
  };
  // Stops the test when a table has been added to kTables without its expected columns, which the
  // loop below could not notice because it visits only the rows listed here.
  ASSERT_EQ(std::size(cases), std::size(kTables));
  for (const auto& c : cases) EXPECT_EQ(columns(c.table), c.columns) << c.table;
}

// Opening an existing file runs the same statements again, so they must succeed and leave the
// catalogue as it was. SQLite's IF NOT EXISTS looks only at the name, so a table statement that
// lacks the appended columns still leaves the fuller table alone.
TEST_F(SchemaFamiliesB, EveryStatementRunsAgainWithoutChangingTheSchema) {
  // COALESCE is needed because the indexes SQLite makes itself for UNIQUE and PRIMARY KEY have a
  // NULL sql value. Joining NULL with || gives NULL, and group_concat skips NULL, so those indexes
  // would silently drop out of the comparison.
  const std::string query = "SELECT group_concat(type||name||COALESCE(sql,''),'|') FROM sqlite_master";
  auto before = db_.query_text(query);
  ASSERT_TRUE(before);
  for (auto sql : kTables) ASSERT_TRUE(db_.exec(sql)) << sql;
  for (auto sql : kIndexes) ASSERT_TRUE(db_.exec(sql)) << sql;
  // Type, name and statement text all have to match, so an added, lost or redefined object is
  // caught. Rows in the tables are not part of this comparison.
  EXPECT_EQ(db_.query_text(query).value(), *before);
}

// Runs a list of small inserts and checks whether SQLite takes or refuses each one. The strings
// below are statement beginnings, cut off where the cases differ, so that each case shows only the
// values it is about.
TEST_F(SchemaFamiliesB, ConstraintsAcceptAndRefuseTheRightRows) {
  // The column list is left open after created_by so that profile_with can add one more column.
  // Closed with profile_values and a bracket alone, it makes an unlinked profile, whose person_id
  // is NULL.
  const std::string profile =
      "INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
      "created_by";
  const std::string profile_values = ") VALUES(1,'2026-01-01',30000,30000,30000,30000,1";
  // Adds one column and its value to an otherwise valid profile. profile_with("tax_dependents",
  // "12") ends the column list with created_by,tax_dependents) and the values with 30000,1,12).
  // The value is pasted in as SQL, so a text value needs its own quotes, as in "'weekly'".
  auto profile_with = [&](std::string col, std::string val) {
    return profile + "," + col + profile_values + "," + val + ")";
  };
  const std::string item = "INSERT INTO payroll_items(month,user_no,label,created_by,kind,amount";
  const std::string item_values = ") VALUES('2026-01',1,'x',1,";
  // kind_amount carries two values in one string because kind and amount are the last fixed
  // columns. item_with("'adjustment',5", "adjustment_target", "'bonus'") gives the values
  // '2026-01',1,'x',1,'adjustment',5,'bonus'. Give col and val together or not at all, or the
  // numbers of columns and values no longer match and the insert fails for the wrong reason.
  auto item_with = [&](std::string kind_amount, std::string col = "", std::string val = "") {
    return item + (col.empty() ? "" : "," + col) + item_values + kind_amount + (val.empty() ? "" : "," + val) + ")";
  };
  // Repeating an event is refused even when device and port are both NULL. A plain unique index
  // treats NULLs as different from each other and would accept that pair, so the rule has to cover
  // NULL in some other way. The same event once without a device and once from 'k' is kept as two
  // rows. User 5 is not in users, so events are stored for numbers that belong to nobody.
  const std::string event =
      "INSERT INTO access_events(source_device,node,event_time,user_no,card_tag,func_code,port) VALUES";
  // A device may not get another session while it has one that is active or blocked. A closed
  // session no longer counts, and sessions of another device do not interfere.
  const std::string session = "INSERT INTO queue_sessions(device,epoch,state) VALUES";
  // One queue may not hold two unresolved advances: prepared blocks inflight, and uncertain blocks
  // acknowledged, while confirmed and abandoned leave room for a new one. Those cases use
  // positions 1 and 2 so that the separate rule against reusing a position cannot cause the
  // refusal. The position case uses two confirmed rows for the same reason. No session or receipt
  // rows are needed first.
  const std::string advance = "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) VALUES";
  // Ends before the status so that the cases can repeat one correction with different outcomes.
  // Two pending ones for the same punch are refused, but a new pending one is accepted after an
  // approved and a rejected one, so a decided request does not stop a person from asking again.
  const std::string correction =
      "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by,"
      "status) VALUES(1,'2026-01-05','2026-01-05','08:00','in','forgot',1,";
  // Values go in by position: shift 1, then segment number, start and end in minutes. The start
  // must lie on the first day and the end may reach the end of the second: 1320 to 2880 is 22:00
  // to midnight a day later and is accepted, while an end of 2881 or a start of 1440 is refused.
  // The setups insert shift 1 first because a segment needs an existing shift.
  const std::string segment = "INSERT INTO attendance_shift_segments VALUES(1,";
  // The limit applies to each column by itself, not to the sum: 366 and 366 together are accepted,
  // while 366.5 entitled days or -1 carried days are refused.
  const std::string balance =
      "INSERT INTO attendance_leave_balances(user_no,year,leave_type,updated_by,entitled_days,carry_days) "
      "VALUES(1,2026,'annual',1,";
  const std::string leave =
      "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,reason,requested_by,leave_type,"
      "duration_kind) VALUES(1,'2026-01-05','2026-01-05','ill',1,";
  // kind and shift_id must agree: rest needs a NULL shift and shift needs a value. Shift 3 is
  // accepted although no such shift has been inserted, so this table does not check that the shift
  // exists, whereas unknown user 9 is refused.
  const std::string person_day = "INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES";
  const std::string run = "INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) VALUES";
  // A repeated month is refused for a linked row, with person_id 1, and also for an unlinked one,
  // with person_id NULL. The unlinked case needs its own test because an ordinary unique index
  // over person_id and month would let any number of NULL rows through.
  const std::string overrides = "INSERT INTO payroll_month_overrides(user_no,month,updated_by,person_id) VALUES";
  // Key, payload and hash are fixed, so two inserts differ only in record count and status. The
  // pair with active and then revoked shows that the same payload may be stored more than once,
  // which a unique rule on key and hash would forbid.
  const std::string source =
      "INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,status) "
      "VALUES('labor_grade','t','u',x'00','ab',";

  struct Case {
    const char* what;
    // Statements that must succeed before the one being judged, separated by semicolons if there
    // are several. Empty when the case needs no earlier rows.
    std::string setup;
    std::string sql;
    // False accepts any error, whichever constraint raised it. A row meant to be refused should
    // therefore be valid in every respect but one, or it may pass without testing the rule it
    // names.
    bool accepted;
  };
  // Many refused rows have an accepted neighbour that differs in one value, which shows where the
  // limit lies: 11 tax dependents pass and 12 fail, a negative adjustment passes and a negative
  // deduction fails, and disaster_only is valid for labor_status but not for health_status. When
  // changing a limit, keep both sides of it covered.
  const Case cases[] = {
      // card machines and collection
      {"direction in", "", "INSERT INTO configured_devices(device_key,address,node,name,direction) VALUES('k','COM1',1,'a','in')", true},
      {"direction word", "", "INSERT INTO configured_devices(device_key,address,node,name,direction) VALUES('k','COM1',1,'a','both')", false},
      {"apply_target flag", "", "INSERT INTO configured_devices(device_key,address,node,name,apply_target) VALUES('k','COM1',1,'a',2)", false},
      {"one row per station",
       "INSERT INTO configured_devices(device_key,address,node,name) VALUES('k1','COM1',1,'a')",
       "INSERT INTO configured_devices(device_key,address,node,name) VALUES('k2','COM1',1,'b')", false},
      {"meta row id", "", "INSERT INTO device_config_meta VALUES(2)", false},
      {"probe state", "", "INSERT INTO device_probe_health(device_key,state) VALUES('k','ok')", false},
      {"link state", "", "INSERT INTO device_link_log(source_device,state) VALUES('k','up')", false},
      {"same event same device", event + "('k',1,'2026-01-01 08:00:00',5,9,3,1)",
       event + "('k',1,'2026-01-01 08:00:00',5,9,3,1)", false},
      {"same event without device and port", event + "(NULL,1,'2026-01-01 08:00:00',5,9,3,NULL)",
       event + "(NULL,1,'2026-01-01 08:00:00',5,9,3,NULL)", false},
      {"same event imported and collected", event + "(NULL,1,'2026-01-01 08:00:00',5,9,3,1)",
       event + "('k',1,'2026-01-01 08:00:00',5,9,3,1)", true},
      {"same frame again", "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) VALUES('k',1,x'01',1)",
       "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) VALUES('k',1,x'01',1)", false},
      {"same punch minute", "INSERT INTO punches VALUES(1,'2026-01-01','08:00','live','in')",
       "INSERT INTO punches VALUES(1,'2026-01-01','08:00','import','out')", false},
      {"second active session", session + "('k','e','active')", session + "('k','e2','active')", false},
      {"blocked session open", session + "('k','e','blocked')", session + "('k','e2','active')", false},
      {"closed session", session + "('k','e','closed')", session + "('k','e2','active')", true},
      {"other machine session", session + "('k','e','active')", session + "('k2','e','active')", true},
      {"second unresolved advance", advance + "(1,1,'k','e',1,x'00','prepared')",
       advance + "(1,2,'k','e',2,x'00','inflight')", false},
      {"uncertain blocks acknowledged", advance + "(1,1,'k','e',1,x'00','uncertain')",
       advance + "(1,2,'k','e',2,x'00','acknowledged')", false},
      {"settled advances", advance + "(1,1,'k','e',1,x'00','confirmed');" + advance + "(1,2,'k','e',2,x'00','abandoned')",
       advance + "(1,3,'k','e',3,x'00','prepared')", true},
      {"same queue position", advance + "(1,1,'k','e',1,x'00','confirmed')",
       advance + "(1,2,'k','e',1,x'00','confirmed')", false},
      // sync and fingerprint jobs
      {"run status", "", "INSERT INTO apply_run_devices(job_id,device_key,status) VALUES(1,'k','done')", false},
      {"run status offline", "", "INSERT INTO apply_run_devices(job_id,device_key,status) VALUES(1,'k','offline')", true},
      {"fingerprint mode", "", "INSERT INTO fingerprint_jobs(mode,source_device,label) VALUES('move','k','x')", false},
      {"fingerprint mode copy", "", "INSERT INTO fingerprint_jobs(mode,source_device,label) VALUES('copy','k','x')", true},
      {"same fingerprint item", "INSERT INTO fingerprint_job_items(job_id,user_no,target_device) VALUES(1,1,'k')",
       "INSERT INTO fingerprint_job_items(job_id,user_no,target_device) VALUES(1,1,'k')", false},
      {"two apply items same position", "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint) VALUES(1,1,'k','f')",
       "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint) VALUES(2,1,'k','f')", true},
      // attendance
      {"shift name case", "INSERT INTO attendance_shifts(name,start_minute,end_minute) VALUES('Day',480,1020)",
       "INSERT INTO attendance_shifts(name,start_minute,end_minute) VALUES('DAY',480,1020)", false},
      {"roster name case", "INSERT INTO attendance_rosters(name) VALUES('Week')",
       "INSERT INTO attendance_rosters(name) VALUES('week')", false},
      {"segment past midnight", "INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'N',1320,360)",
       segment + "1,1320,2880)", true},
      {"segment end above 2880", "INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'N',1320,360)",
       segment + "1,1320,2881)", false},
      {"segment end not after start", "INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'N',1320,360)",
       segment + "1,600,600)", false},
      {"segment start 1440", "INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'N',1320,360)",
       segment + "1,1440,1500)", false},
      {"segment number 5", "INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'N',1320,360)",
       segment + "5,0,60)", false},
      {"segment of no shift", "", segment + "1,0,60)", false},
      {"weekday 7", "", "INSERT INTO attendance_roster_days(roster_id,weekday) VALUES(1,7)", false},
      {"holiday mode", "", "INSERT INTO attendance_roster_days(roster_id,weekday,holiday_mode) VALUES(1,0,'work')", false},
      {"calendar kind", "", "INSERT INTO attendance_calendar(date,kind) VALUES('2026-02-01','leave')", false},
      {"personal rest", "", person_day + "(1,'2026-02-01','rest',NULL)", true},
      {"personal rest with shift", "", person_day + "(1,'2026-02-01','rest',3)", false},
      {"personal shift", "", person_day + "(1,'2026-02-01','shift',3)", true},
      {"personal shift without one", "", person_day + "(1,'2026-02-01','shift',NULL)", false},
      {"personal day of unknown user", "", person_day + "(9,'2026-02-01','rest',NULL)", false},
      {"second pending correction", correction + "'pending')", correction + "'pending')", false},
      {"correction after decision", correction + "'approved');" + correction + "'rejected')", correction + "'pending')", true},
      {"correction punch kind", "",
       "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
       "VALUES(1,'2026-01-05','2026-01-05','08:00','break','forgot',1)", false},
      {"overtime status", "",
       "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by,status) "
       "VALUES(1,'2026-01-05','18:00','20:00','rush',1,'done')", false},
      {"menstrual leave", "", leave + "'menstrual','full_day')", true},
      {"leave type word", "", leave + "'vacation','full_day')", false},
      {"duration kind", "", leave + "'sick','week')", false},
      {"balance 366", "", balance + "366,366)", true},
      {"balance above 366", "", balance + "366.5,0)", false},
      {"balance negative carry", "", balance + "0,-1)", false},
      {"approval kind", "", "INSERT INTO attendance_request_approvals(kind,request_id,stage,decision,actor_id) VALUES('trip',1,1,'approved',1)", false},
      {"approval decision", "", "INSERT INTO attendance_request_approvals(kind,request_id,stage,decision,actor_id) VALUES('leave',1,1,'maybe',1)", false},
      {"same close version",
       "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) VALUES('2026-01',1,'reopened','{}','h',1)",
       "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) VALUES('2026-01',1,'closed','{}','h',1)", false},
      {"close status", "",
       "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) VALUES('2026-01',1,'open','{}','h',1)", false},
      {"workbench plan of unknown person",
       "INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(1,1,'plan','P','{}',1)",
       "INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) VALUES(9,1,'2026-01-01',1)", false},
      {"workbench unknown plan", "",
       "INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) VALUES(1,7,'2026-01-01',1)", false},
      // payroll
      {"deduction negative", "", item_with("'deduction',-100"), false},
      {"adjustment negative", "", item_with("'adjustment',-100"), true},
      {"item kind", "", item_with("'gift',100"), false},
      {"item adjustment target", "", item_with("'adjustment',5", "adjustment_target", "'bonus'"), false},
      {"item origin", "", item_with("'earning',5", "origin", "'import'"), false},
      {"item of unknown user", "", "INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2026-01',9,'earning','x',1,1)", false},
      {"linked profile twice", profile_with("person_id", "1"), profile_with("person_id", "1"), false},
      {"unlinked profile twice", profile + profile_values + ")", profile + profile_values + ")", false},
      {"linked and unlinked profile", profile_with("person_id", "1"), profile + profile_values + ")", true},
      {"employer pension 5", "", profile_with("employer_pension_rate", "5"), false},
      {"voluntary pension 7", "", profile_with("voluntary_pension_rate", "7"), false},
      {"health dependents 4", "", profile_with("health_dependents", "4"), false},
      {"tax dependents 12", "", profile_with("tax_dependents", "12"), false},
      {"tax dependents 11", "", profile_with("tax_dependents", "11"), true},
      {"pay type", "", profile_with("pay_type", "'weekly'"), false},
      {"labor status", "", profile_with("labor_status", "'disaster_only'"), true},
      {"health status", "", profile_with("health_status", "'disaster_only'"), false},
      {"disaster rate", "", profile_with("disaster_rate_bp", "201"), false},
      {"negative base salary", "",
       "INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,created_by) "
       "VALUES(1,'2026-01-01',-1,0,0,0,1)", false},
      {"same run version", run + "('2026-01',1,'preview','{}','h',1)", run + "('2026-01',1,'preview','{}','h',1)", false},
      {"run status", "", run + "('2026-01',1,'draft','{}','h',1)", false},
      {"recurring amount 0", "",
       "INSERT INTO payroll_recurring_items(person_id,kind,label,amount,from_month,created_by) VALUES(1,'meal','x',0,'2026-01',1)", false},
      {"recurring unknown person", "",
       "INSERT INTO payroll_recurring_items(person_id,kind,label,amount,from_month,created_by) VALUES(9,'meal','x',5,'2026-01',1)", false},
      {"minimum wage 0", "", "INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by) VALUES('2026-01-01',0,190,'note',1)", false},
      {"linked override twice", overrides + "(1,'2026-01',1,1)", overrides + "(1,'2026-01',1,1)", false},
      {"unlinked override twice", overrides + "(1,'2026-01',1,NULL)", overrides + "(1,'2026-01',1,NULL)", false},
      {"override next month", overrides + "(1,'2026-01',1,1)", overrides + "(1,'2026-02',1,1)", true},
      {"source record count 0", "", source + "0,'pending')", false},
      {"source status", "", source + "3,'expired')", false},
      {"same source payload twice", source + "3,'active')", source + "3,'revoked')", true},
      {"payslip of unknown run", "", "INSERT INTO payroll_payslip_reads(run_id,person_id) VALUES(5,1)", false},
  };
  for (const auto& c : cases) {
    // Cases reuse the same keys, such as device 'k' at COM1, so each must start from empty tables.
    // The savepoint opens a transaction that the end of the loop undoes. If it cannot be opened
    // the test stops, because rows left by one case would change the result of the next.
    ASSERT_TRUE(db_.exec("SAVEPOINT c"));
    if (!c.setup.empty()) {
      auto st = db_.exec(c.setup);
      // A failed setup is reported on its own, since the refusal or acceptance that follows would
      // then say nothing about the rule being tested.
      EXPECT_TRUE(st) << c.what << ": setup " << st.error().display();
    }
    auto st = db_.exec(c.sql);
    // This can fail in two ways, and only one has an error to show. If the row was accepted when
    // it should have been refused, st holds no error, so the message adds an empty string. EXPECT
    // lets the remaining cases run, so one run lists every wrong row.
    EXPECT_EQ(st.has_value(), c.accepted) << c.what << (st ? std::string() : ": " + st.error().display());
    // ROLLBACK TO undoes the rows but leaves the savepoint open, so RELEASE is needed to remove
    // it. Without the release, each pass would nest one level deeper inside the same transaction.
    ASSERT_TRUE(db_.exec("ROLLBACK TO c; RELEASE c"));
  }
}

// Shift 1 has two segments and shift 2 has one, so the test can tell a correct cascade from one
// that deletes too much.
TEST_F(SchemaFamiliesB, DeletingAShiftDeletesItsSegments) {
  ASSERT_TRUE(db_.exec(
      "INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'Split',480,1200),(2,'Other',0,60);"
      "INSERT INTO attendance_shift_segments VALUES(1,1,480,720),(1,2,900,1200),(2,1,0,60);"
      "DELETE FROM attendance_shifts WHERE id=1;"));
  EXPECT_EQ(db_.query_int("SELECT COUNT(*) FROM attendance_shift_segments WHERE shift_id=1").value(), 0);
  // Of the three segments only (2,1,0,60) may remain. The count for shift 1 alone would also be 0
  // if the whole table had been emptied.
  EXPECT_EQ(db_.query_int("SELECT COUNT(*) FROM attendance_shift_segments").value(), 1);
}

// The upgrade rebuilds a table whose stored text shows an old form; the current statements must
// never look old, or every open would rebuild them.
TEST_F(SchemaFamiliesB, CurrentDefinitionsAreNotTakenForOldForms) {
  // Lower-cases the stored text and removes its spaces, so one pattern finds UNIQUE (user_no,
  // effective_from) in any letter case or spacing. Only the space character is removed, so line
  // breaks and tabs stay. The lambda takes unsigned char because tolower is undefined for negative
  // char values.
  auto squeezed = [&](std::string_view table) {
    std::string t = stored_sql(table);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return std::tolower(ch); });
    std::erase(t, ' ');
    return t;
  };
  auto has = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };

  // The quotes are part of the search, so only the quoted word in the statement counts. In
  // payroll_items the column adjustment_target contains the bare word and would satisfy a search
  // without them.
  EXPECT_TRUE(has(stored_sql("attendance_leave_requests"), "'menstrual'"));
  EXPECT_TRUE(has(stored_sql("payroll_items"), "'adjustment'"));
  const std::string sources = stored_sql("payroll_source_versions");
  EXPECT_TRUE(has(sources, "'revoked'"));
  // This text is searched as stored, with its case and spaces, so each form is listed both with
  // and without spaces. A fixed list of keys or a unique rule on key and hash must be absent from
  // the current table.
  for (std::string_view old : {"CHECK(source_key IN", "CHECK (source_key IN", "UNIQUE(source_key,sha256)",
                               "UNIQUE (source_key, sha256)"})
    EXPECT_FALSE(has(sources, old)) << old;
  // A table-wide unique rule on user and date would also refuse the linked and unlinked profiles
  // that the constraints test accepts side by side for the same day.
  EXPECT_FALSE(has(squeezed("payroll_profiles"), "unique(user_no,effective_from)"));
  // The current table has an id column instead of a key made of user and month. The pattern is
  // lower case without spaces because it is compared with squeezed text.
  EXPECT_FALSE(has(squeezed("payroll_month_overrides"), "primarykey(user_no,month)"));
}

}  // namespace
