// One-shot data migrations: each runs once, on the first open that knows it, against the data
// of the file it finds; a failure leaves no marker and the next open tries again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "event/work_gate.h"
#include "host.h"
#include "net/streams.h"
#include "schema/open_pool.h"
#include "schema/upgrade_support.h"
#include "server/accept_loop.h"
#include "server/local_http.h"
#include "support/faulting_files.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace upgrade_test;
using testing_support::TempDb;

constexpr const char* kMarkers =
    "'auth_permissions_compat_v1','auth_admin_payroll_default_v1','auth_groups_v1','auth_groups_v2','auth_devices_v1',"
    "'auth_remote_v1','auth_groups_v3','access_log_seq_v1','person_auth_single_factor_defaults_v1','approval_v1',"
    "'approval_v2','attendance_leave_days_backfill_v1','payroll_item_origin_v1','person_link_backfill_v1'";

std::string applied_markers(db::Db& db) {
  return std::to_string(num(db, std::string("SELECT COUNT(*) FROM app_settings WHERE value='applied' AND key IN (") + kMarkers + ")"));
}

std::string dump(db::Db& db) {
  std::string out;
  auto tables = db.query_rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  for (const auto& t : *tables) out += t[0].s + ": " + rows(db, "SELECT * FROM \"" + t[0].s + "\"") + "\n";
  return out;
}

// Who holds which group, with the role the account ends with.
std::string memberships(db::Db& db) {
  return rows(db,
              "SELECT a.username,a.role,COALESCE(g.name,'-') FROM auth_accounts a LEFT JOIN auth_account_groups ag "
              "ON ag.account_id=a.id LEFT JOIN auth_groups g ON g.id=ag.group_id ORDER BY a.id,g.id");
}

std::string group_permissions(db::Db& db, const std::string& name) {
  return rows(db, "SELECT permission FROM auth_group_permissions p JOIN auth_groups g ON g.id=p.group_id WHERE g.name='" + name +
                      "' ORDER BY permission");
}

TEST(UpgradeMigrations, NewFileStartsWithTheThreeBuiltInGroupsAndEveryMarker) {
  TempDb t;
  auto db = open(t.path());
  EXPECT_EQ(rows(db, "SELECT name,builtin,description FROM auth_groups ORDER BY id"),
            "超級管理員|system|全部功能；權限不可取消;門禁管理員|access|門禁全部功能與人員;"
            "人事主管|hr|人員、考勤、薪資；審核請假、加班、補登");
  EXPECT_EQ(group_permissions(db, "超級管理員"), "access;attendance;devices;members;payroll;people;remote;system");
  EXPECT_EQ(group_permissions(db, "門禁管理員"), "access;devices;people;remote");
  EXPECT_EQ(group_permissions(db, "人事主管"), "attendance;payroll;people");
  EXPECT_EQ(applied_markers(db), "14");
}

// A file from the version that kept permissions per account, with approval teams and scopes.
constexpr const char* kPerAccountPermissionsFile =
    "CREATE TABLE users(user_no INTEGER PRIMARY KEY, name TEXT, dept1 INTEGER, dept2 INTEGER);"
    "INSERT INTO users(user_no,name) VALUES(1,'組長甲'),(2,'職員乙'),(3,'職員丙'),(4,'副理丁');"
    "CREATE TABLE app_settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "INSERT INTO app_settings VALUES('auth_permissions_compat_v1','applied'),('auth_admin_payroll_default_v1','applied');"
    "CREATE TABLE auth_accounts(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " password_hash TEXT NOT NULL, role TEXT NOT NULL CHECK(role IN ('admin','viewer')), enabled INTEGER NOT NULL DEFAULT 1,"
    " created_at TEXT);"
    "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'root','x','admin'),(2,'door','x','admin'),"
    "(3,'hrlead','x','viewer'),(4,'clerk','x','viewer'),(5,'carol','x','viewer'),(6,'teamlead','x','viewer'),"
    "(7,'deputy','x','viewer');"
    "CREATE TABLE auth_account_permissions(account_id INTEGER NOT NULL, permission TEXT NOT NULL, granted_by INTEGER,"
    " granted_at TEXT, PRIMARY KEY(account_id,permission));"
    "INSERT INTO auth_account_permissions(account_id,permission) VALUES(2,'access'),(2,'devices'),(2,'people'),"
    "(3,'people'),(3,'attendance'),(4,'people'),(5,'people'),(5,'payroll'),(6,'people');"
    "CREATE TABLE auth_account_team(account_id INTEGER NOT NULL, user_no INTEGER NOT NULL, PRIMARY KEY(account_id,user_no));"
    "INSERT INTO auth_account_team VALUES(6,3),(6,4);"
    "CREATE TABLE approval_scopes(account_id INTEGER NOT NULL, department_id INTEGER NOT NULL,"
    " PRIMARY KEY(account_id,department_id));"
    "INSERT INTO approval_scopes VALUES(6,10),(7,10),(7,11);"
    "CREATE TABLE auth_account_people(account_id INTEGER PRIMARY KEY, user_no INTEGER NOT NULL UNIQUE);"
    "INSERT INTO auth_account_people VALUES(4,2),(6,1),(7,4);"
    "CREATE TABLE auth_groups(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " description TEXT NOT NULL DEFAULT '', builtin TEXT NOT NULL DEFAULT '', created_at TEXT);"
    "INSERT INTO auth_groups(id,name) VALUES(1,'自訂：carol');"
    "CREATE TABLE hr_departments(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL DEFAULT '', name TEXT NOT NULL,"
    " active INTEGER NOT NULL DEFAULT 1, updated_at TEXT NOT NULL DEFAULT '', manager_user_no INTEGER);"
    "INSERT INTO hr_departments(id,name,manager_user_no) VALUES(10,'業務部',NULL),(11,'研發部',4);";

TEST(UpgradeMigrations, PerAccountPermissionsBecomeGroupsAndScopesBecomeManagers) {
  TempDb t;
  exec(t.path(), kPerAccountPermissionsFile);
  auto db = open(t.path());
  EXPECT_EQ(memberships(db),
            "root|admin|超級管理員;"           // admin without explicit permissions
            "door|viewer|門禁管理員;"          // access, devices, people
            "hrlead|viewer|自訂：hrlead;"      // no built-in group holds exactly these
            "clerk|viewer|-;"                   // a viewer linked to a person
            "carol|viewer|自訂：carol（5）;"   // her plain custom name was taken
            "teamlead|viewer|-;"                // a viewer linked to a person, with a team
            "deputy|viewer|-");                 // nothing held
  EXPECT_EQ(rows(db, "SELECT description FROM auth_groups WHERE name='自訂：hrlead'"), "由舊版帳號權限轉入");
  EXPECT_EQ(group_permissions(db, "自訂：hrlead"), "attendance;people");
  EXPECT_EQ(group_permissions(db, "自訂：carol（5）"), "payroll;people");
  // The installer group of an existing file was created, then retired for having no members.
  EXPECT_EQ(num(db, "SELECT COUNT(*) FROM auth_groups WHERE name='裝機商' OR builtin='installer'"), 0);

  EXPECT_EQ(rows(db, "SELECT account_id,user_no,mode FROM approval_people ORDER BY 1,2"), "6|3|include;6|4|include");
  // The first scoped account of a department becomes its manager, later ones approvers.
  EXPECT_EQ(rows(db, "SELECT id,manager_user_no FROM hr_departments ORDER BY id"), "10|1;11|4");
  EXPECT_EQ(rows(db, "SELECT department_id,user_no FROM hr_department_approvers"), "10|4");

  EXPECT_EQ(num(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('auth_account_permissions','auth_account_team',"
                    "'approval_scopes')"),
            0);
  EXPECT_EQ(applied_markers(db), "14");

  const std::string first = dump(db);
  auto again = open(t.path());
  EXPECT_EQ(dump(again), first);
}

TEST(UpgradeMigrations, AdminsOfTheOldestFilesKeepTheirCompatibilityPermissions) {
  TempDb t;
  exec(t.path(),
       "CREATE TABLE users(user_no INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE auth_accounts(id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
       " password_hash TEXT NOT NULL, role TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, created_at TEXT);"
       "INSERT INTO auth_accounts(username,password_hash,role) VALUES('legacy','x','admin');");
  auto db = open(t.path());
  // system, people, attendance, access and payroll are no built-in group's exact list; holding
  // access, the group then also receives devices and remote.
  EXPECT_EQ(memberships(db), "legacy|admin|自訂：legacy");
  EXPECT_EQ(group_permissions(db, "自訂：legacy"), "access;attendance;devices;payroll;people;remote;system");
}

TEST(UpgradeMigrations, BuiltInGroupsAreSettledAndEveryAccountEndsInOneGroup) {
  TempDb t;
  { auto first = open(t.path()); }
  exec(t.path(),
       "DELETE FROM app_settings WHERE key='auth_groups_v3';"
       "UPDATE auth_groups SET name='系統管理員' WHERE builtin='system';"
       "UPDATE auth_groups SET description='舊說明' WHERE builtin='access';"
       "INSERT INTO auth_group_permissions SELECT id,'payroll' FROM auth_groups WHERE builtin='access';"
       "INSERT INTO auth_group_denied SELECT id,'access.doors' FROM auth_groups WHERE builtin='access';"
       "INSERT INTO auth_groups(id,name,builtin) VALUES(20,'裝機商','installer'),(21,'舊裝機商','installer'),(22,'夜班','');"
       "INSERT INTO auth_group_permissions VALUES(20,'devices'),(21,'devices'),(22,'attendance');"
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'mixed','x','viewer'),(2,'boss','x','viewer'),"
       "(3,'fitter','x','viewer');"
       "INSERT INTO auth_account_groups SELECT 1,id FROM auth_groups WHERE builtin='access';"
       "INSERT INTO auth_account_groups VALUES(1,22),(3,21);"
       "INSERT INTO auth_account_groups SELECT 2,id FROM auth_groups WHERE builtin IN ('system','hr');");
  auto db = open(t.path());
  EXPECT_EQ(rows(db, "SELECT name FROM auth_groups WHERE builtin='system'"), "超級管理員");
  EXPECT_EQ(rows(db, "SELECT description FROM auth_groups WHERE builtin='access'"), "門禁全部功能與人員");
  EXPECT_EQ(group_permissions(db, "門禁管理員"), "access;devices;people;remote");
  EXPECT_EQ(num(db, "SELECT COUNT(*) FROM auth_group_denied"), 0);
  // The installer group with a member stays as an ordinary group; the empty one is gone.
  EXPECT_EQ(rows(db, "SELECT id,builtin FROM auth_groups WHERE id IN (20,21) ORDER BY id"), "21|");
  EXPECT_EQ(memberships(db), "mixed|viewer|自訂：mixed;boss|admin|超級管理員;fitter|viewer|舊裝機商");
  EXPECT_EQ(rows(db, "SELECT description FROM auth_groups WHERE name='自訂：mixed'"), "由多個群組合併");
  EXPECT_EQ(group_permissions(db, "自訂：mixed"), "access;attendance;devices;people;remote");
}

TEST(UpgradeMigrations, SavedAccessLogColumnsGetSeqFirst) {
  TempDb t;
  { auto first = open(t.path()); }
  exec(t.path(),
       "DELETE FROM app_settings WHERE key='access_log_seq_v1';"
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'a','x','viewer'),(2,'b','x','viewer'),"
       "(3,'c','x','viewer');"
       "INSERT INTO auth_account_prefs(account_id,key,value) VALUES(1,'access_log_columns','time,name'),"
       "(2,'access_log_columns','time,seq'),(3,'access_log_columns',''),(1,'people_columns','name');");
  auto db = open(t.path());
  EXPECT_EQ(rows(db, "SELECT account_id,key,value FROM auth_account_prefs ORDER BY 1,2"),
            "1|access_log_columns|seq,time,name;1|people_columns|name;2|access_log_columns|time,seq;3|access_log_columns|");
}

TEST(UpgradeMigrations, LeaveRequestsAreExpandedIntoLeaveDays) {
  TempDb t;
  { auto first = open(t.path()); }
  exec(t.path(),
       "INSERT INTO person_identity(id,user_no) VALUES(40,5);"
       "INSERT INTO users(user_no,name) VALUES(5,'陳大文');"
       "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,requested_by)"
       " VALUES(1,5,'2024-01-30','2024-02-02','annual','',1),(2,5,'2024-03-05','2024-03-05','sick','',1);"
       "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) VALUES(1,5,'annual','2024-01-31',0.5);"
       "DELETE FROM app_settings WHERE key='attendance_leave_days_backfill_v1';");
  auto db = open(t.path());
  EXPECT_EQ(rows(db, "SELECT request_id,work_date,units,slot_start,slot_end,person_id FROM attendance_leave_days ORDER BY 1,2"),
            "1|2024-01-30|1.000000|0|1440|40;1|2024-01-31|0.500000|0|1440|40;1|2024-02-01|1.000000|0|1440|40;"
            "1|2024-02-02|1.000000|0|1440|40;2|2024-03-05|1.000000|0|1440|40");
}

TEST(UpgradeMigrations, TrialPayrollRowsAreClassifiedByOrigin) {
  TempDb t;
  { auto first = open(t.path()); }
  exec(t.path(),
       "INSERT INTO users(user_no,name) VALUES(5,'陳大文');"
       "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,note,payment_date,created_by) VALUES"
       "(1,'2024-05',5,'earning','加班費（考勤試算）',1200,'考勤月結 v3 僅供試算','2024-05-01',1),"
       "(2,'2024-05',5,'deduction','病假逾 30 日不支薪扣款（考勤試算）',800,'考勤月結 v3 僅供試算','2024-05-01',1),"
       "(3,'2024-05',5,'deduction','加班費（考勤試算）',1200,'考勤月結 v3 僅供試算','2024-05-01',1),"
       "(4,'2024-05',5,'earning','獎勵',500,'考勤月結 補登','',1),"
       "(5,'2024-05',5,'earning','伙食津貼',2400,'','',1);"
       "DELETE FROM app_settings WHERE key='payroll_item_origin_v1';");
  auto db = open(t.path());
  EXPECT_EQ(rows(db, "SELECT id,origin FROM payroll_items ORDER BY id"),
            "1|legacy_import;2|legacy_import;3|unknown;4|unknown;5|manual");
}

TEST(UpgradeMigrations, ExistingRowsAreLinkedToWhoeverHeldThePositionThen) {
  TempDb t;
  { auto first = open(t.path()); }
  // Position 7: A until 2024-01-01 (UTC), then B. Position 8: only C, registered later than its
  // oldest row. Position 9: D until mid-2023, then E, employed from 2024-05-01.
  exec(t.path(),
       "INSERT INTO person_identity(id,user_no,retired_at,created_at) VALUES"
       "(1,7,'2024-01-01 00:00:00','2023-01-01 00:00:00'),(2,7,NULL,'2024-02-01 00:00:00'),"
       "(3,8,NULL,'2024-06-01 00:00:00'),(4,9,'2023-06-01 00:00:00',NULL),(5,9,NULL,NULL);"
       "INSERT INTO users(user_no,name,employment_start) VALUES(7,'B',''),(8,'C',NULL),(9,'E','2024-05-01');"
       "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,requested_by,created_at) VALUES"
       "(1,7,'2023-06-02','2023-06-02','sick','',1,'2023-06-01 12:00:00'),"
       "(2,7,'2024-03-02','2024-03-02','sick','',1,'2024-03-01 12:00:00'),"
       "(3,7,'2024-01-02','2024-01-02','sick','',1,datetime('2024-01-01 00:00:00','localtime','+30 minutes')),"
       "(4,8,'2020-01-02','2020-01-02','sick','',1,'2020-01-01 12:00:00'),"
       "(5,9,'2024-03-02','2024-03-02','sick','',1,'2024-03-01 12:00:00'),"
       "(6,9,'2024-06-02','2024-06-02','sick','',1,'2024-06-01 12:00:00');"
       "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date) VALUES(2,7,'sick','2024-03-02');"
       "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,created_by,created_at) VALUES"
       "(1,'2023-06',7,'earning','加給',100,1,'2023-06-30 12:00:00');"
       "UPDATE attendance_leave_requests SET person_id=NULL; UPDATE attendance_leave_days SET person_id=NULL;"
       "UPDATE payroll_items SET person_id=NULL;"
       "DELETE FROM app_settings WHERE key='person_link_backfill_v1';");
  auto db = open(t.path());
  EXPECT_EQ(rows(db, "SELECT id,person_id FROM attendance_leave_requests ORDER BY id"), "1|1;2|2;3|NULL;4|3;5|NULL;6|5");
  EXPECT_EQ(rows(db, "SELECT request_id,person_id FROM attendance_leave_days"), "2|2");
  EXPECT_EQ(rows(db, "SELECT id,person_id FROM payroll_items"), "1|1");
}

TEST(UpgradeMigrations, AMarkerLeftPendingKeepsItsMigrationFromEverRunning) {
  TempDb t;
  exec(t.path(),
       "CREATE TABLE users(user_no INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE app_settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
       "INSERT INTO app_settings VALUES('approval_v1','pending');"
       "CREATE TABLE auth_account_team(account_id INTEGER NOT NULL, user_no INTEGER NOT NULL, PRIMARY KEY(account_id,user_no));"
       "INSERT INTO auth_account_team VALUES(1,3);");
  for (int i = 0; i < 2; ++i) {
    auto db = open(t.path());
    EXPECT_EQ(num(db, "SELECT COUNT(*) FROM approval_people"), 0);
    EXPECT_EQ(text(db, "SELECT value FROM app_settings WHERE key='approval_v1'"), "pending");
    EXPECT_EQ(num(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='auth_account_team'"), 0);
  }
}

TEST(UpgradeMigrations, AFailedMigrationLeavesNoTraceAndRunsOnTheNextOpen) {
  TempDb t;
  exec(t.path(),
       "CREATE TABLE users(user_no INTEGER PRIMARY KEY, name TEXT);"
       "INSERT INTO users VALUES(1,'王小明');"
       "CREATE TABLE user_access(user_no INTEGER PRIMARY KEY, mode INTEGER NOT NULL, zone INTEGER NOT NULL,"
       " group_id INTEGER NOT NULL);"
       "INSERT INTO user_access VALUES(1,1,1,1);"
       "CREATE TRIGGER refuse_access_change BEFORE UPDATE ON user_access BEGIN SELECT RAISE(ABORT,'injected failure'); END;");
  {
    auto db = schema::open_db(t.path());
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().display().find("injected failure"), std::string::npos) << db.error().display();
  }
  {
    auto db = raw(t.path());
    // The whole migration transaction is gone, markers of earlier steps included; the file is
    // not stamped.
    EXPECT_EQ(num(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('app_settings','auth_groups','person_identity')"), 0);
    EXPECT_EQ(num(db, "PRAGMA user_version"), 0);
    exec(db, "INSERT INTO user_access(user_no,mode,zone,group_id,fp_card_omit,card_fp_omit) VALUES(2,1,1,1,0,0)");
  }
  exec(t.path(), "DROP TRIGGER refuse_access_change");
  auto db = open(t.path());
  EXPECT_EQ(text(db, "SELECT value FROM app_settings WHERE key='person_auth_single_factor_defaults_v1'"), "applied");
  EXPECT_EQ(rows(db, "SELECT fp_card_omit,card_fp_omit FROM user_access ORDER BY user_no"), "1|1;1|1");
  EXPECT_EQ(applied_markers(db), "14");
}

// What the open sequence and the migrations leave, without what each file draws at random.
std::string upgraded_shape(db::Db& db) {
  return memberships(db) + "\n" + applied_markers(db) + "\n" + group_permissions(db, "自訂：hrlead") + "\n" +
         rows(db, "SELECT account_id,user_no,mode FROM approval_people ORDER BY 1,2") + "\n" +
         rows(db, "SELECT id,manager_user_no FROM hr_departments ORDER BY id") + "\n" +
         rows(db, "SELECT type,name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1,2");
}

// The host's start as the `serve` command runs it, up to the web server, whose place a first
// console page takes: the real accept loop on a loopback port of the system's choice, one page,
// then the loop stops. The workers the start spawns are not part of the open and do not run.
struct StartAnswer {
  bool started = false;    // the start reached the web server
  std::string said;        // the start's failure, in the words the command prints
  std::string first_page;  // the status line of the first console page
};

StartAnswer start_as_serve(const std::string& path) {
  StartAnswer a;
  host::StartSteps steps = host::default_start_steps();
  steps.recover_queue_at_start = [](std::string) {};
  steps.housekeeping_loop = [](std::string) {};
  steps.update_worker = [](std::string) {};
  steps.refresh_companions = [] {};
  steps.spawn = [](std::string_view, std::function<void()>) {};
  steps.start_web_server = [&a](server::Listener listener, std::string db_path, std::vector<devices::StartDevice>) {
    a.started = true;
    const auto generation = server::listener_generation().load();
    std::thread loop([&] { server::accept_http(listener, db_path, generation); });
    const std::string host = "127.0.0.1";
    const auto reply = testing_support::http_exchange(
        host, listener.local.port, "GET / HTTP/1.1\r\nHost: " + testing_support::host_header(host, listener.local.port) + "\r\n\r\n");
    a.first_page = reply.status_line;
    server::listener_generation().fetch_add(1);
    const int wake = testing_support::connect_tcp(host, listener.local.port);
    loop.join();
    if (wake >= 0) close(wake);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (net::live_connections().load() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::FILE* out = std::fopen("/dev/null", "w");
  auto ended = host::serve({path, "127.0.0.1:0", {}}, out, steps);
  if (out) std::fclose(out);
  if (!ended && !a.started) a.said = ended.error();
  return a;
}

// What a start left in the running process goes with it.
void end_process(const std::string& path) {
  schema::connection_pool(path)->clear();
  server::reset_local_http_state_for_tests();
  event::collection_hold_flag().store(false);
}

// Every write of the service's start as it opens its database (the open sequence and each
// migration step) fails or loses power in turn: the file stays whole, a start that failed said so
// in words and left a file the next start opens and finishes, and a start that succeeded left the
// upgraded file and served the console's first page.
TEST(UpgradeMigrations, OpenAndMigrationsSurviveEveryWriteFault) {
  struct Case {
    const char* name;
    const char* older_file;  // empty: a new file (an empty one, which the tests' template copy leaves alone)
  };
  const auto lay_down = [](const std::string& path, const char* older_file) {
    if (*older_file) exec(path, older_file);
    else std::ofstream(path, std::ios::binary).flush();
  };
  for (const Case& c : {Case{"open of a new file", ""}, Case{"upgrade of an older file", kPerAccountPermissionsFile}}) {
    std::string reference, first_page;
    {
      TempDb t;
      lay_down(t.path(), c.older_file);
      const StartAnswer started = start_as_serve(t.path());
      end_process(t.path());
      ASSERT_TRUE(started.started) << started.said;
      first_page = started.first_page;
      ASSERT_TRUE(first_page.starts_with("HTTP/1.1 ")) << first_page;
      auto plain = raw(t.path());
      reference = upgraded_shape(plain);
    }
    std::optional<TempDb> t;
    StartAnswer answer;
    bool heard = false;  // the power did not go before the start ended
    testing_support::SweepSteps s;
    s.name = c.name;
    s.most_points = 8;
    s.prepare = [&] {
      t.emplace();
      lay_down(t->path(), c.older_file);
    };
    s.operate = [&] {
      answer = start_as_serve(t->path());
      heard = !testing_support::power_is_lost();
      return answer.started && answer.first_page == first_page;
    };
    s.close_all = [&] { end_process(t->path()); };
    s.check = [&](bool ok, const std::string& where) {
      // The command prints a failed start as one line after its own words ("錯誤: "), the
      // service after "服務啟動失敗：", both with the open's own text, which must be there.
      if (heard && !answer.started) {
        EXPECT_TRUE(!answer.said.empty() && answer.said.find('\n') == std::string::npos)
            << where << ": the start failed with [" << answer.said << "]";
      }
      if (heard && answer.started) {
        EXPECT_EQ(answer.first_page, first_page) << where << ": the first console page after a start";
      }
      ASSERT_EQ(testing_support::integrity_of(t->path()), "ok") << where;
      if (ok) {
        auto plain = raw(t->path());
        EXPECT_EQ(upgraded_shape(plain), reference) << where << ": a start on a file not upgraded";
      }
      auto again = schema::open_db(t->path());
      ASSERT_TRUE(again) << where << ": " << again.error().display();
      EXPECT_EQ(upgraded_shape(*again), reference) << where;
    };
    testing_support::sweep_write_faults(s);
  }
}

}  // namespace
