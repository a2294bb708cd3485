// The table statements of people, access, accounts and system: column order (with the columns
// the upgrade appends), the constraints ordinary use can reach, the cascades, the remote-login
// revoke trigger and the time form of the defaults.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/access_tables.h"
#include "schema/accounts_tables.h"
#include "schema/people_tables.h"
#include "schema/system_tables.h"
#include "db/sqlite.h"

namespace {

namespace s = schema;

// One table as the tests build it: the base statement, then the columns added by ALTER TABLE. The
// views own no text, so whatever they point to has to outlive the static list in table_defs.
struct TableDef {
  // Spliced into the ALTER TABLE statement, so it has to be the same name that the create
  // statement uses.
  std::string_view name;
  std::string_view create;
  std::vector<std::string_view> appended;  // ADD COLUMN declarations, in the order they run
};

// The single list of tables that both create_everything and the column test work from. It is built
// on the first call and shared by reference afterwards, so callers must not keep changes in it. A
// table added here also needs a row in the column test, which compares the two sizes before it
// looks at any column.
const std::vector<TableDef>& table_defs() {
  static const std::vector<TableDef> defs = {
      {"users", s::users_table, {s::users_lift_floors_column}},
      {"user_access", s::user_access_table, {}},
      {"person_identity", s::person_identity_table, {}},
      {"employment_history", s::employment_history_table, {}},
      {"legacy_user_profiles", s::legacy_user_profiles_table, {s::legacy_user_profiles_phone2_column}},
      {"legacy_card_dropped", s::legacy_card_dropped_table, {}},
      {"hr_departments",
       s::hr_departments_table,
       {s::hr_departments_sort_order_column, s::hr_departments_parent_id_column,
        s::hr_departments_manager_user_no_column}},
      {"hr_positions", s::hr_positions_table, {}},
      {"hr_person_assignments", s::hr_person_assignments_table, {}},
      {"hr_assignment_history", s::hr_assignment_history_table, {}},
      {"person_photos", s::person_photos_table, {}},
      {"pending_user_deletes", s::pending_user_deletes_table, {}},
      {"member_profiles", s::member_profiles_table, {}},
      {"member_share_links", s::member_share_links_table, {}},
      {"access_groups", s::access_groups_table, {}},
      {"access_group_devices", s::access_group_devices_table, {}},
      {"time_zones", s::time_zones_table, {}},
      {"timezone_editors", s::timezone_editors_table, {}},
      {"timezone_profiles", s::timezone_profiles_table, {}},
      {"timezone_retired", s::timezone_retired_table, {}},
      {"timezone_retired_refs", s::timezone_retired_refs_table, {}},
      {"holiday_dates", s::holiday_dates_table, {}},
      {"lift_cars", s::lift_cars_table, {}},
      {"lift_floors", s::lift_floors_table, {}},
      {"lift_applied", s::lift_applied_table, {}},
      {"legacy_access_group_map", s::legacy_access_group_map_table, {}},
      {"legacy_group_missing_doors", s::legacy_group_missing_doors_table, {}},
      {"legacy_unbound_controllers", s::legacy_unbound_controllers_table, {}},
      {"auth_accounts",
       s::auth_accounts_table,
       {s::auth_accounts_disabled_reason_column, s::auth_accounts_last_login_at_column}},
      {"auth_sessions", s::auth_sessions_table, {}},
      {"auth_limits", s::auth_limits_table, {}},
      {"auth_remote_challenges", s::auth_remote_challenges_table, {}},
      {"auth_remote_devices", s::auth_remote_devices_table, {}},
      {"auth_reset_challenges", s::auth_reset_challenges_table, {}},
      {"auth_audit", s::auth_audit_table, {}},
      {"auth_support_sessions", s::auth_support_sessions_table, {}},
      {"auth_support_used", s::auth_support_used_table, {}},
      {"auth_support_prefs", s::auth_support_prefs_table, {}},
      {"auth_account_prefs", s::auth_account_prefs_table, {}},
      {"auth_account_people", s::auth_account_people_table, {}},
      {"auth_groups", s::auth_groups_table, {}},
      {"auth_group_permissions", s::auth_group_permissions_table, {}},
      {"auth_account_groups", s::auth_account_groups_table, {}},
      {"auth_group_denied", s::auth_group_denied_table, {}},
      {"approval_people", s::approval_people_table, {}},
      {"approval_overrides", s::approval_overrides_table, {}},
      {"hr_department_approvers", s::hr_department_approvers_table, {}},
      {"auth_account_permissions", s::auth_account_permissions_table, {}},
      {"auth_account_team", s::auth_account_team_table, {}},
      {"approval_scopes", s::approval_scopes_table, {}},
      {"app_settings", s::app_settings_table, {}},
      {"migration_backups", s::migration_backups_table, {}},
      {"scheduled_backup_runs", s::scheduled_backup_runs_table, {}},
      {"update_runs", s::update_runs_table, {}},
      {"notify_outbox", s::notify_outbox_table, {}},
      {"branches", s::branches_table, {}},
      {"todo_snoozes", s::todo_snoozes_table, {}},
      {"todo_dismissals", s::todo_dismissals_table, {}},
      {"clock_sync_runs", s::clock_sync_runs_table, {}},
  };
  return defs;
}

// Indexes and triggers, run after every table exists.
const std::vector<std::string_view>& extra_statements() {
  static const std::vector<std::string_view> extras = {
      s::active_person_slot_index,
      s::hr_department_code_unique_index,
      s::hr_position_name_nocase_index,
      s::hr_assignment_history_person_index,
      s::timezone_retired_person_index,
      s::lift_floors_relay_index,
      s::auth_remote_revoke_account_update_trigger,
      s::auth_account_people_user_index,
      s::auth_account_people_person_index,
      s::auth_account_groups_group_index,
      s::approval_people_user_index,
      s::auth_account_permissions_permission_index,
      s::auth_account_team_user_index,
      s::migration_backups_created_index,
      s::notify_outbox_status_index,
  };
  return extras;
}

// Runs the table statements in list order, then the indexes and triggers, and returns the first
// error without running the rest. No transaction is opened here, so statements that ran before a
// failure stay applied. Pass with_appended as true only on an empty database: SQLite has no "if
// not exists" form for ADD COLUMN, so a second run would fail with a duplicate column.
db::Status create_everything(db::Db& db, bool with_appended) {
  for (const auto& t : table_defs()) {
    if (auto st = db.exec(t.create); !st) return st;
    if (!with_appended) continue;
    for (auto col : t.appended) {
      // ADD COLUMN puts the new column after all existing ones, so the order of this list becomes
      // the column order. For hr_departments the three passes leave sort_order, parent_id and
      // manager_user_no at the end, in that order. The views are copied into strings because the
      // statement is built by concatenation.
      if (auto st = db.exec("ALTER TABLE " + std::string(t.name) + " ADD COLUMN " + std::string(col)); !st)
        return st;
    }
  }
  // An index or trigger can only be created on a table that exists, so this loop waits until the
  // one above has finished with all tables and their appended columns.
  for (auto sql : extra_statements()) {
    if (auto st = db.exec(sql); !st) return st;
  }
  return {};
}

// Keeps no state between tests. Each call of fresh opens its own ":memory:" database, which SQLite
// keeps private to that connection, so rows written in one case can't be seen in another and
// nothing has to be cleaned up.
class SchemaFamiliesA : public testing::Test {
 protected:
  static db::Db fresh() {
    auto db = db::Db::open_raw(":memory:", db::open_flags_read_write_create(), 1000);
    if (!db) {
      ADD_FAILURE() << db.error().display();
      return {};
    }
    // SQLite normally leaves foreign keys off, and the setting belongs to the connection. Without
    // this line the cascades would not run and rows with a missing parent would be accepted.
    if (auto st = db->exec("PRAGMA foreign_keys=ON"); !st) ADD_FAILURE() << st.error().display();
    if (auto st = create_everything(*db, true); !st) ADD_FAILURE() << st.error().display();
    // *db names the value inside the result, not the local variable itself, so the return would
    // not move it implicitly.
    return std::move(*db);
  }

  // Table names can't be bound as SQL parameters, so the name is joined into the text and has to
  // be a plain identifier written in the test. The result has two layers, the query's success and
  // an optional value. If either is absent the function returns -1, which no real row count
  // equals, so a comparison in the caller fails as well.
  static std::int64_t count(db::Db& db, std::string_view table) {
    auto n = db.query_int("SELECT COUNT(*) FROM " + std::string(table));
    EXPECT_TRUE(n) << table;
    return n && *n ? **n : -1;
  }
};

// SQLite's extended codes carry the primary code in the low byte, and 19 is the primary code for a
// constraint failure. A unique violation is 2067, which is 8 * 256 + 19, and a foreign key
// violation is 787, which is 3 * 256 + 19; both give 19 after the mask. The kind of constraint is
// dropped, so a test row should break only the rule it is meant to show.
bool is_constraint_failure(const db::Error& e) { return e.kind == db::ErrorKind::Sqlite && (e.code & 0xff) == 19; }

// Reads the column names of each table back from SQLite and joins them into one comma-separated
// string, so a missing, extra, renamed or moved column shows up as a single text difference.
TEST_F(SchemaFamiliesA, ColumnsFollowTheTableStatementThenTheAppendedColumns) {
  auto db = fresh();
  ASSERT_TRUE(db.handle());
  struct Case {
    const char* table;
    const char* columns;
  };
  // Order matters as much as the names, since statements such as INSERT INTO lift_floors
  // VALUES(1,1,'1F',3) fill columns by position: car_id, seq, name, relay. Appended columns come
  // last, as lift_floors does in users and phone2 does in legacy_user_profiles.
  const Case cases[] = {
      {"users",
       "user_no,card_tag,card_display,emp_id,name,alias,pin,dept1,dept2,employment_status,employment_start,"
       "employment_end,person_kind,updated_at,lift_floors"},
      {"user_access",
       "user_no,mode,zone,group_id,zone2,patrol,fp_card_omit,card_fp_omit,expire_enable,guest,pwd_change,"
       "antipassback,expire_y,expire_m,expire_d"},
      {"person_identity", "id,user_no,retired_at,created_at"},
      {"employment_history",
       "id,user_no,old_status,new_status,old_start,new_start,old_end,new_end,changed_by,changed_at"},
      {"legacy_user_profiles",
       "user_no,gender,birthday,national_id,phone,email,address,car_no,department1,department2,attendance_group,"
       "time_zone,door_group,access_level,access_mode,valid_from,valid_to,expiry_enabled,department1_name,"
       "department2_name,attendance_group_name,updated_at,phone2"},
      {"legacy_card_dropped", "user_no,card,owner,created_at"},
      {"hr_departments", "id,code,name,active,updated_at,sort_order,parent_id,manager_user_no"},
      {"hr_positions", "id,name,active,updated_at"},
      {"hr_person_assignments", "person_id,department_id,position_id,effective_from,updated_at"},
      {"hr_assignment_history",
       "id,person_id,user_no,old_department_id,old_position_id,new_department_id,new_position_id,old_department,"
       "old_position,department,position,effective_from,changed_by,changed_at"},
      {"person_photos", "user_no,photo,thumb,updated_by,updated_at"},
      {"pending_user_deletes", "user_no,token,due_at,actor_id,actor,created_at"},
      {"member_profiles", "user_no,plan_id,plan_name,issued_at,anonymized_at,valid_until,auto_revoked_at"},
      {"member_share_links", "token_hash,user_no,created_at,revoked_at"},
      {"access_groups", "id,name,builtin"},
      {"access_group_devices", "group_id,device_key,door_bits"},
      {"time_zones", "idx,name,holiday_pass,link,level,days"},
      {"timezone_editors", "root,document,slots,signature"},
      {"timezone_profiles", "id,name,snapshot"},
      {"timezone_retired", "idx,reusable"},
      {"timezone_retired_refs", "idx,user_no,device_key"},
      {"holiday_dates", "date,name"},
      {"lift_cars", "id,name,device_key,boards,created_at"},
      {"lift_floors", "car_id,seq,name,relay"},
      {"lift_applied", "device_key,user_no,bits"},
      {"legacy_access_group_map", "source_group,group_id"},
      {"legacy_group_missing_doors", "group_id,node"},
      {"legacy_unbound_controllers", "area,node,name"},
      {"auth_accounts",
       "id,username,password_hash,role,enabled,must_change_password,created_at,email,disabled_reason,last_login_at"},
      {"auth_sessions", "token_hash,account_id,csrf,expires_at,created_at"},
      {"auth_limits", "principal,failures,window_start,blocked_until"},
      {"auth_remote_challenges", "token_hash,account_id,account_state,code_hash,expires_at,failures"},
      {"auth_remote_devices", "token_hash,account_id,account_state,verified_at,expires_at"},
      {"auth_reset_challenges", "token_hash,account_id,code_hash,expires_at,failures"},
      {"auth_audit", "id,actor_id,action,target,outcome,created_at"},
      {"auth_support_sessions", "id,token_hash,csrf,operator,expires_at,revoked"},
      {"auth_support_used", "nonce,expires_at"},
      {"auth_support_prefs", "account_id,key,value,updated_at"},
      {"auth_account_prefs", "account_id,key,value,updated_at"},
      {"auth_account_people", "account_id,user_no,person_id,linked_at"},
      {"auth_groups", "id,name,description,builtin,created_at"},
      {"auth_group_permissions", "group_id,permission"},
      {"auth_account_groups", "account_id,group_id"},
      {"auth_group_denied", "group_id,item"},
      {"approval_people", "account_id,user_no,mode"},
      {"approval_overrides", "user_no,account_id"},
      {"hr_department_approvers", "department_id,user_no"},
      {"auth_account_permissions", "account_id,permission,granted_by,granted_at"},
      {"auth_account_team", "account_id,user_no"},
      {"approval_scopes", "account_id,department_id"},
      {"app_settings", "key,value"},
      {"migration_backups", "id,label,kind,path,sha256,size_bytes,created_at"},
      {"scheduled_backup_runs", "run_date,status,attempts,backup_id,secondary_path,detail,started_at,finished_at"},
      {"update_runs", "id,from_version,to_version,trigger,state,detail,started_at,finished_at"},
      {"notify_outbox", "key,kind,body,created_at,status,tries,error,done_at"},
      {"branches", "id,name,token_hash,pair_hash,pair_expires,enabled,paired_at,last_seen,app_version,created_at"},
      {"todo_snoozes", "todo_key,domain,signature,until,reason,account_id,created_at"},
      {"todo_dismissals", "todo_key,domain,signature,account_id,created_at"},
      {"clock_sync_runs", "id,slot,run_date,started_at,ok,failed,detail"},
  };
  // Catches a table that was added to table_defs but not listed here. Only the sizes are compared;
  // a name that matches no table is caught in the loop, where it yields no columns and so an empty
  // string.
  ASSERT_EQ(std::size(cases), table_defs().size());
  for (const auto& c : cases) {
    auto rows = db.query_rows("SELECT name FROM pragma_table_info(?1) ORDER BY cid", c.table);
    ASSERT_TRUE(rows) << c.table;
    std::string got;
    // The comma is added before every name but the first: "idx" gives "idx", and then "reusable"
    // gives "idx,reusable".
    for (const auto& r : *rows) got += (got.empty() ? "" : ",") + r[0].s;
    EXPECT_EQ(got, c.columns) << c.table;
  }
}

// Shows that the create statements can be run over a schema that already exists. The stored SQL of
// every object is captured, the statements are run again, and the text and the rows are compared
// with what was there before.
TEST_F(SchemaFamiliesA, CreatingAgainOnAFilledSchemaChangesNothing) {
  auto db = fresh();
  ASSERT_TRUE(db.handle());
  // With a row in place, a statement that dropped and rebuilt person_identity would show up below
  // as a count of 0, even if the schema text came out the same.
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no) VALUES(1); INSERT INTO person_identity(user_no) VALUES(1);"));
  // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY have a NULL sql value. Joining
  // with NULL gives NULL, and group_concat skips it, so only objects with a statement of their own
  // appear in the text.
  const auto before = db.query_text("SELECT group_concat(type||':'||name||':'||sql, '|') FROM sqlite_master");
  ASSERT_TRUE(before);
  // The appended columns are left out because ADD COLUMN can't be repeated. The stored text of the
  // upgraded tables includes those columns, so an equal text afterwards also shows that the
  // shorter base statement did not replace them.
  auto again = create_everything(db, false);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(db.query_text("SELECT group_concat(type||':'||name||':'||sql, '|') FROM sqlite_master").value(), *before);
  EXPECT_EQ(count(db, "person_identity"), 1);
}

// Runs one statement per case against a new database and checks that it is accepted, or refused by
// a constraint. A syntax error or an unknown column does not count as a refusal, because the error
// must also pass is_constraint_failure.
TEST_F(SchemaFamiliesA, ConstraintsRefuseBadRowsAndAcceptGoodOnes) {
  // The setup may be empty or hold several statements, and it has to succeed. Only the final
  // statement is judged against accepted, so the row that should be refused belongs there and not
  // in the setup.
  struct Case {
    const char* what;
    const char* setup;
    const char* statement;
    bool accepted;
  };
  // Ranges are tested on both sides of a limit: mode 3 and zone 63 pass while 4 and 64 fail, four
  // boards pass while five fail, and door group 255 passes while 256 fails. Refused rows fill the
  // other required columns and parents, so that only the named rule is broken. For example,
  // account 1 exists before 'devices' is tried in auth_account_permissions. Two floors with a NULL
  // relay are allowed because a SQLite unique index treats NULL values as distinct.
  const Case cases[] = {
      {"unknown employment status", "", "INSERT INTO users(user_no,employment_status) VALUES(1,'retired')", false},
      {"leave pending status", "", "INSERT INTO users(user_no,employment_status) VALUES(1,'leave_pending')", true},
      {"unknown person kind", "", "INSERT INTO users(user_no,person_kind) VALUES(1,'visitor')", false},
      {"member person kind", "", "INSERT INTO users(user_no,person_kind) VALUES(1,'member')", true},
      {"access mode above 3", "", "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,4,0,1)", false},
      {"negative access mode", "", "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,-1,0,1)", false},
      {"zone above 63", "", "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,64,1)", false},
      {"highest mode and zone", "", "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,3,63,1)", true},
      {"second current identity", "INSERT INTO person_identity(user_no) VALUES(5)",
       "INSERT INTO person_identity(user_no) VALUES(5)", false},
      {"current identity beside retired ones",
       "INSERT INTO person_identity(user_no,retired_at) VALUES(5,'2026-01-01 00:00:00');"
       "INSERT INTO person_identity(user_no,retired_at) VALUES(5,'2026-02-01 00:00:00')",
       "INSERT INTO person_identity(user_no) VALUES(5)", true},
      {"two departments without code", "INSERT INTO hr_departments(name) VALUES('A')",
       "INSERT INTO hr_departments(name) VALUES('B')", true},
      {"department codes differing in case", "INSERT INTO hr_departments(code,name) VALUES('HQ','A')",
       "INSERT INTO hr_departments(code,name) VALUES('hq','B')", false},
      {"department active flag 2", "", "INSERT INTO hr_departments(name,active) VALUES('A',2)", false},
      {"position names differing in case", "INSERT INTO hr_positions(name) VALUES('Manager')",
       "INSERT INTO hr_positions(name) VALUES('manager')", false},
      {"assignment of a missing identity", "", "INSERT INTO hr_person_assignments(person_id,effective_from) VALUES(9,'2026-01-01')",
       false},
      {"deleting a department still assigned",
       "INSERT INTO person_identity(user_no) VALUES(1); INSERT INTO hr_departments(id,name) VALUES(1,'A');"
       "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(1,1,'2026-01-01')",
       "DELETE FROM hr_departments WHERE id=1", false},
      {"sub-department of a missing department", "", "INSERT INTO hr_departments(name,parent_id) VALUES('A',7)", false},
      {"share link of a missing person", "", "INSERT INTO member_share_links(token_hash,user_no) VALUES('ab',1)", false},
      {"second pending deletion of a position", "INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(1,'t',0)",
       "INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(1,'u',0)", false},
      {"time zone 0", "", "INSERT INTO time_zones(idx) VALUES(0)", false},
      {"time zone 64", "", "INSERT INTO time_zones(idx) VALUES(64)", false},
      {"time zones 1 and 63", "INSERT INTO time_zones(idx) VALUES(1)", "INSERT INTO time_zones(idx) VALUES(63)", true},
      {"holiday without leading zeros", "", "INSERT INTO holiday_dates(date) VALUES('2026-1-1')", false},
      {"holiday with leading zeros", "", "INSERT INTO holiday_dates(date) VALUES('2026-01-01')", true},
      {"lift with no board", "", "INSERT INTO lift_cars(name,device_key,boards) VALUES('A','d@1',0)", false},
      {"lift with five boards", "", "INSERT INTO lift_cars(name,device_key,boards) VALUES('A','d@1',5)", false},
      {"lift with four boards", "", "INSERT INTO lift_cars(name,device_key,boards) VALUES('A','d@1',4)", true},
      {"second lift on one card machine", "INSERT INTO lift_cars(name,device_key) VALUES('A','d@1')",
       "INSERT INTO lift_cars(name,device_key) VALUES('B','d@1')", false},
      {"two lifts with one name", "INSERT INTO lift_cars(name,device_key) VALUES('A','d@1')",
       "INSERT INTO lift_cars(name,device_key) VALUES('A','d@2')", false},
      {"floors without relay in one car", "INSERT INTO lift_floors VALUES(1,1,'1F',NULL)",
       "INSERT INTO lift_floors VALUES(1,2,'2F',NULL)", true},
      {"two floors of one car on one relay", "INSERT INTO lift_floors VALUES(1,1,'1F',3)",
       "INSERT INTO lift_floors VALUES(1,2,'2F',3)", false},
      {"one relay in two cars", "INSERT INTO lift_floors VALUES(1,1,'1F',3)", "INSERT INTO lift_floors VALUES(2,1,'1F',3)",
       true},
      {"floor name twice in one car", "INSERT INTO lift_floors VALUES(1,1,'1F',1)",
       "INSERT INTO lift_floors VALUES(1,2,'1F',2)", false},
      {"older door group above 255", "INSERT INTO access_groups(id,name) VALUES(1,'A')",
       "INSERT INTO legacy_access_group_map VALUES(256,1)", false},
      {"older door group of a missing group", "", "INSERT INTO legacy_access_group_map VALUES(5,1)", false},
      {"older door group 255", "INSERT INTO access_groups(id,name) VALUES(1,'A')",
       "INSERT INTO legacy_access_group_map VALUES(255,1)", true},
      {"unknown account role", "", "INSERT INTO auth_accounts(username,password_hash,role) VALUES('a','h','root')", false},
      {"user names differing in case", "INSERT INTO auth_accounts(username,password_hash,role) VALUES('Admin','h','admin')",
       "INSERT INTO auth_accounts(username,password_hash,role) VALUES('admin','h','viewer')", false},
      {"group names differing in case", "INSERT INTO auth_groups(name) VALUES('Staff')",
       "INSERT INTO auth_groups(name) VALUES('STAFF')", false},
      {"members permission", "INSERT INTO auth_groups(id,name) VALUES(1,'G')",
       "INSERT INTO auth_group_permissions VALUES(1,'members')", true},
      {"unknown permission", "INSERT INTO auth_groups(id,name) VALUES(1,'G')",
       "INSERT INTO auth_group_permissions VALUES(1,'billing')", false},
      {"permission of a missing group", "", "INSERT INTO auth_group_permissions VALUES(1,'people')", false},
      {"newer permission in the earlier-version table",
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'a','h','admin')",
       "INSERT INTO auth_account_permissions(account_id,permission) VALUES(1,'devices')", false},
      {"person linked to two accounts", "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,7)",
       "INSERT INTO auth_account_people(account_id,user_no) VALUES(2,7)", false},
      {"second person for one account", "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,7)",
       "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,8)", false},
      {"unknown approval mode", "", "INSERT INTO approval_people VALUES(1,7,'maybe')", false},
      {"person both included and excluded", "INSERT INTO approval_people VALUES(1,7,'include')",
       "INSERT INTO approval_people VALUES(1,7,'exclude')", false},
      {"one support token twice",
       "INSERT INTO auth_support_sessions(token_hash,csrf,operator,expires_at) VALUES(x'01','c','o',0)",
       "INSERT INTO auth_support_sessions(token_hash,csrf,operator,expires_at) VALUES(x'01','c','p',0)", false},
      {"unknown backup kind", "",
       "INSERT INTO migration_backups(label,kind,path,sha256,size_bytes) VALUES('l','daily','p','s',1)", false},
      {"restored point backup", "",
       "INSERT INTO migration_backups(label,kind,path,sha256,size_bytes) VALUES('l','restored_point','p','s',1)", true},
      {"second backup run on one date", "INSERT INTO scheduled_backup_runs(run_date) VALUES('2026-03-01')",
       "INSERT INTO scheduled_backup_runs(run_date) VALUES('2026-03-01')", false},
      {"clock slot twice on one date", "INSERT INTO clock_sync_runs(slot,run_date) VALUES('08:00','2026-03-01')",
       "INSERT INTO clock_sync_runs(slot,run_date) VALUES('08:00','2026-03-01')", false},
      {"clock slot on the next date", "INSERT INTO clock_sync_runs(slot,run_date) VALUES('08:00','2026-03-01')",
       "INSERT INTO clock_sync_runs(slot,run_date) VALUES('08:00','2026-03-02')", true},
      {"notification queued twice", "INSERT INTO notify_outbox(key,kind,body,created_at) VALUES('k','x','b',1)",
       "INSERT INTO notify_outbox(key,kind,body,created_at) VALUES('k','x','b',2)", false},
  };
  for (const auto& c : cases) {
    // A new database per case keeps keys from colliding. Many cases insert user_no 1 or id 1, and
    // a row left over from an earlier case would turn an accepted insert into a refused one.
    auto db = fresh();
    ASSERT_TRUE(db.handle());
    // Tests the first character, so an empty setup string skips the call.
    if (*c.setup) {
      ASSERT_TRUE(db.exec(c.setup)) << c.what;
    }
    auto st = db.exec(c.statement);
    if (c.accepted) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful status.
      EXPECT_TRUE(st) << c.what << ": " << st.error().display();
    } else {
      // This has to be fatal, because the next line reads error() in every case and there is no
      // error to read after a success.
      ASSERT_FALSE(st) << c.what;
      EXPECT_TRUE(is_constraint_failure(st.error())) << c.what << ": " << st.error().display();
    }
  }
}

// Deletes one parent per case and counts the rows left in the related tables. It covers both
// directions: rows that must go with the parent, and rows that must outlive it.
TEST_F(SchemaFamiliesA, DeletingAParentRemovesExactlyTheRowsThatBelongToIt) {
  // User 1, account 1 and group 1 are the ones deleted later. Rows for user 2, account 2 and group
  // 2 are there so that a delete reaching too far is noticed. The identity inserted here gets id 1
  // as the first row of an empty table, and hr_assignment_history uses that id as its person_id.
  constexpr const char* setup = R"sql(
    INSERT INTO users(user_no) VALUES(1),(2);
    INSERT INTO person_identity(user_no) VALUES(1);
    INSERT INTO legacy_user_profiles(user_no) VALUES(1),(2);
    INSERT INTO person_photos(user_no,photo,thumb) VALUES(1,x'00',x'00');
    INSERT INTO member_profiles(user_no) VALUES(1);
    INSERT INTO member_share_links(token_hash,user_no) VALUES('t1',1);
    INSERT INTO employment_history(user_no,new_status,changed_by) VALUES(1,'inactive','x');
    INSERT INTO hr_assignment_history(person_id,user_no,effective_from,changed_by) VALUES(1,1,'2026-01-01','x');
    INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'a','h','admin'),(2,'b','h','viewer');
    INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(x'01',1,'c',9);
    INSERT INTO auth_remote_challenges(token_hash,account_id,account_state,code_hash,expires_at) VALUES(x'01',1,x'00',x'00',9);
    INSERT INTO auth_remote_devices(token_hash,account_id,account_state,verified_at,expires_at) VALUES(x'01',1,x'00',1,9);
    INSERT INTO auth_reset_challenges(token_hash,account_id,code_hash,expires_at) VALUES(x'01',1,x'00',9);
    INSERT INTO auth_account_prefs(account_id,key,value) VALUES(1,'k','v'),(2,'k','v');
    INSERT INTO auth_account_permissions(account_id,permission) VALUES(1,'people');
    INSERT INTO auth_account_people(account_id,user_no) VALUES(1,1);
    INSERT INTO auth_groups(id,name) VALUES(1,'G'),(2,'H');
    INSERT INTO auth_group_permissions VALUES(1,'people'),(2,'people');
    INSERT INTO auth_group_denied VALUES(1,'people.list');
    INSERT INTO auth_account_groups VALUES(1,2),(2,1);
    INSERT INTO access_groups(id,name) VALUES(1,'A');
    INSERT INTO legacy_access_group_map VALUES(3,1);
  )sql";
  // The counts cover the whole table, not just the rows of the deleted parent, so they include the
  // neighbours that should survive.
  struct Case {
    const char* remove;
    std::vector<std::pair<const char*, std::int64_t>> remaining;
  };
  // Removing user 1 takes legacy_user_profiles from 2 rows to 1 and empties person_photos, while
  // both history tables and person_identity keep their row. Removing account 1 leaves its rows in
  // auth_sessions and auth_account_people, so code that deletes an account can't rely on a cascade
  // for those two. In auth_account_groups the rows are (1,2) and (2,1): deleting account 1 leaves
  // (2,1), and deleting group 1 leaves (1,2), so each case expects 1.
  const Case cases[] = {
      {"DELETE FROM users WHERE user_no=1",
       {{"legacy_user_profiles", 1},
        {"person_photos", 0},
        {"member_profiles", 0},
        {"member_share_links", 0},
        {"employment_history", 1},
        {"hr_assignment_history", 1},
        {"person_identity", 1}}},
      {"DELETE FROM auth_accounts WHERE id=1",
       {{"auth_remote_challenges", 0},
        {"auth_remote_devices", 0},
        {"auth_reset_challenges", 0},
        {"auth_account_prefs", 1},
        {"auth_account_permissions", 0},
        {"auth_account_groups", 1},
        {"auth_sessions", 1},
        {"auth_account_people", 1}}},
      {"DELETE FROM auth_groups WHERE id=1",
       {{"auth_group_permissions", 1}, {"auth_group_denied", 0}, {"auth_account_groups", 1}}},
      {"DELETE FROM access_groups WHERE id=1", {{"legacy_access_group_map", 0}}},
  };
  for (const auto& c : cases) {
    auto db = fresh();
    ASSERT_TRUE(db.handle());
    ASSERT_TRUE(db.exec(setup));
    // The delete itself has to succeed. A child table whose foreign key had no cascade would make
    // SQLite refuse it here, before any count is taken.
    auto st = db.exec(c.remove);
    ASSERT_TRUE(st) << c.remove << ": " << st.error().display();
    for (const auto& [table, n] : c.remaining) EXPECT_EQ(count(db, table), n) << c.remove << " / " << table;
  }
}

// Exercises the update trigger on auth_accounts: each case changes account 1 and then counts the
// remote-login rows of both accounts. Account 2 is never changed and serves as the control.
TEST_F(SchemaFamiliesA, RemoteLoginRowsEndWhenPasswordNameOrEnabledChanges) {
  // Each account gets one challenge and one device, so both start with a total of 2 rows.
  constexpr const char* setup = R"sql(
    INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(1,'Admin','h1','admin',1),(2,'other','h','admin',1);
    INSERT INTO auth_remote_challenges(token_hash,account_id,account_state,code_hash,expires_at) VALUES(x'01',1,x'00',x'00',9),(x'02',2,x'00',x'00',9);
    INSERT INTO auth_remote_devices(token_hash,account_id,account_state,verified_at,expires_at) VALUES(x'01',1,x'00',1,9),(x'02',2,x'00',1,9);
  )sql";
  struct Case {
    const char* change;
    std::int64_t rows_left;  // challenges plus devices of account 1
  };
  // The third case assigns the values the account already has and keeps both rows, so the trigger
  // has to compare old with new and not merely react to a column being named. Changing 'Admin' to
  // 'admin' does end the rows, so that comparison must respect case, although the unique rule on
  // user names ignores it. The last case goes from 2 rows to 0 on disabling, to 1 with the new
  // device, and back to 0 on enabling, so a change in either direction counts.
  const Case cases[] = {
      {"UPDATE auth_accounts SET email='a@example.com' WHERE id=1", 2},
      {"UPDATE auth_accounts SET last_login_at='2026-03-01 08:00:00' WHERE id=1", 2},
      {"UPDATE auth_accounts SET enabled=1, password_hash='h1', username='Admin' WHERE id=1", 2},
      {"UPDATE auth_accounts SET password_hash='h2' WHERE id=1", 0},
      {"UPDATE auth_accounts SET username='boss' WHERE id=1", 0},
      {"UPDATE auth_accounts SET username='admin' WHERE id=1", 0},
      {"UPDATE auth_accounts SET enabled=0 WHERE id=1", 0},
      {"UPDATE auth_accounts SET enabled=0 WHERE id=1;"
       "INSERT INTO auth_remote_devices(token_hash,account_id,account_state,verified_at,expires_at) VALUES(x'03',1,x'00',1,9);"
       "UPDATE auth_accounts SET enabled=1 WHERE id=1",
       0},
  };
  for (const auto& c : cases) {
    auto db = fresh();
    ASSERT_TRUE(db.handle());
    ASSERT_TRUE(db.exec(setup));
    auto st = db.exec(c.change);
    ASSERT_TRUE(st) << c.change << ": " << st.error().display();
    // Both subqueries use ?1, so the account id is bound once. Each yields a single number, and
    // their sum is the count that rows_left expects.
    auto left = db.query_int(
        "SELECT (SELECT COUNT(*) FROM auth_remote_challenges WHERE account_id=?1)"
        "+(SELECT COUNT(*) FROM auth_remote_devices WHERE account_id=?1)",
        1);
    EXPECT_EQ(left.value().value_or(-1), c.rows_left) << c.change;
    // The trigger must limit its deletes to the updated account. Without that limit the cases that
    // expect 0 for account 1 would still pass, and only this count would show the loss.
    auto other = db.query_int(
        "SELECT (SELECT COUNT(*) FROM auth_remote_challenges WHERE account_id=2)"
        "+(SELECT COUNT(*) FROM auth_remote_devices WHERE account_id=2)");
    EXPECT_EQ(other.value().value_or(-1), 2) << c.change;
  }
}

// Compares the default expression of each time column as text, without inserting rows, so the
// outcome does not depend on the clock or the time zone of the machine that runs the test.
TEST_F(SchemaFamiliesA, TimeColumnsDefaultToTheirOwnTimeForm) {
  auto db = fresh();
  ASSERT_TRUE(db.handle());
  struct Case {
    const char* table;
    const char* column;
    std::optional<std::string> dflt;  // none: no default, the program writes the value
  };
  // The two forms differ by the local offset: in a zone eight hours ahead of UTC, one instant is
  // stored as 08:00:00 by the first and 00:00:00 by the second. Values from columns of different
  // forms therefore can't be compared directly. The text has to match the schema exactly, spaces
  // included.
  const std::string local = "datetime('now','localtime')";
  const std::string utc = "datetime('now')";
  // The entries are SQL source, not results. For scheduled_backup_runs.finished_at the expected
  // value is two quote characters, which is a default of an empty string and differs from having
  // no default, as in update_runs.finished_at. The default of auth_sessions.created_at is a number
  // of seconds, unlike the date text of the others.
  const Case cases[] = {
      {"users", "updated_at", local},
      {"employment_history", "changed_at", local},
      {"legacy_card_dropped", "created_at", utc},
      {"member_profiles", "issued_at", local},
      {"lift_cars", "created_at", local},
      {"auth_accounts", "created_at", utc},
      {"auth_sessions", "created_at", "unixepoch()"},
      {"auth_audit", "created_at", utc},
      {"auth_account_people", "linked_at", local},
      {"auth_groups", "created_at", local},
      {"migration_backups", "created_at", local},
      {"scheduled_backup_runs", "started_at", local},
      {"scheduled_backup_runs", "finished_at", "''"},
      {"update_runs", "finished_at", std::nullopt},
      {"clock_sync_runs", "started_at", utc},
      {"todo_snoozes", "created_at", std::nullopt},
      {"todo_dismissals", "created_at", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = db.query_text("SELECT dflt_value FROM pragma_table_info(?1) WHERE name=?2", c.table, c.column);
    ASSERT_TRUE(d) << c.table;
    // Both sides are optionals, so a column without a default matches only std::nullopt and never
    // an empty string.
    EXPECT_EQ(*d, c.dflt) << c.table << "." << c.column;
  }
}

}  // namespace
