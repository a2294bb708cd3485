// Seeds, the data fixes of every open, the person-binding triggers and live views, the end of
// employment, account offboarding, and what an open costs when nothing is due.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "schema/upgrade_support.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

using namespace upgrade_test;
using testing_support::TempDb;

// A file the program has opened once, so that it holds every seed and marker.
struct OpenedFile {
  TempDb t;
  // The handle is a local, gone when the constructor ends. Tests then change the file through
  // connections of their own, and the next open meets those changes as an existing file.
  OpenedFile() { auto db = open(t.path()); }
  std::string path() const { return t.path(); }
};

TEST(UpgradeFixes, NewFileEndsWithItsSeedsTriggersAndViews) {
  TempDb t;
  auto db = open(t.path());
  // The rows helper joins columns with "|" and rows with ";", the form of the expected strings
  // throughout.
  EXPECT_EQ(rows(db, "SELECT name,builtin FROM access_groups"), "全部門（ALL）|all");
  // The escaped underscore is literal and the last one matches any single character, so keys
  // ending like "_v1" are left out. That is why setup_wizard_state_v1 gets its own check below.
  EXPECT_EQ(rows(db, "SELECT key,value FROM app_settings WHERE key NOT LIKE '%\\_v_' ESCAPE '\\' ORDER BY key"),
            "attendance_day_cutoff|03:59;attendance_leave_day_minutes|480;attendance_workbench_revision|0");
  EXPECT_EQ(text(db, "SELECT value FROM app_settings WHERE key='setup_wizard_state_v1'"), R"({"completed":false,"step":1,"data":{}})");
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE '%bind_person' ORDER BY name"),
            "attendance_corrections_bind_person;attendance_leave_balances_bind_person;attendance_leave_balances_rebind_person;"
            "attendance_leave_days_bind_person;attendance_leave_requests_bind_person;attendance_overtime_requests_bind_person;"
            "auth_account_people_bind_person;payroll_items_bind_person;payroll_month_overrides_bind_person;"
            "payroll_profiles_bind_person");
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type='view' ORDER BY name"),
            "live_attendance_leave_days;live_attendance_leave_requests;live_payroll_items;live_payroll_month_overrides;"
            "live_payroll_profiles");
}

TEST(UpgradeFixes, SeedsNeverReplaceAStoredValueAndComeBackWhenRemoved) {
  OpenedFile f;
  exec(f.path(),
       "UPDATE app_settings SET value='05:00' WHERE key='attendance_day_cutoff';"
       "UPDATE app_settings SET value='{\"completed\":true,\"step\":2,\"data\":{\"x\":1}}' WHERE key='setup_wizard_state_v1';"
       "UPDATE app_settings SET value='7' WHERE key='attendance_workbench_revision';"
       "DELETE FROM app_settings WHERE key='attendance_leave_day_minutes';"
       "UPDATE access_groups SET name='所有部門' WHERE builtin='all';");
  // The first pass shows the deleted setting return while the edited ones stay; the second shows
  // that a further open changes nothing more.
  for (int i = 0; i < 2; ++i) {
    auto db = open(f.path());
    // Sorted by key, only the second value, 480, is a seed put back. The values 05:00 and 7 and
    // the wizard state are the edited ones.
    EXPECT_EQ(rows(db, "SELECT value FROM app_settings WHERE key IN ('attendance_day_cutoff','attendance_leave_day_minutes',"
                       "'attendance_workbench_revision','setup_wizard_state_v1') ORDER BY key"),
              R"(05:00;480;7;{"completed":true,"step":2,"data":{"x":1}})");
    EXPECT_EQ(rows(db, "SELECT name FROM access_groups WHERE builtin='all'"), "所有部門");
  }
}

TEST(UpgradeFixes, TheAllDepartmentsGroupKeepsNoCardMachineRows) {
  OpenedFile f;
  // The SELECT gives the card machine to every group, the built-in one included, so the open has
  // one row to remove and group 9's row to leave alone.
  exec(f.path(),
       "INSERT INTO access_groups(id,name) VALUES(9,'倉庫');"
       "INSERT INTO access_group_devices(group_id,device_key) SELECT id,'tcp:10.0.0.5:1621#1' FROM access_groups;");
  auto db = open(f.path());
  EXPECT_EQ(rows(db, "SELECT group_id,device_key FROM access_group_devices"), "9|tcp:10.0.0.5:1621#1");
}

TEST(UpgradeFixes, LiveViewsShowOnlyThePresentOccupantOfEachPosition) {
  OpenedFile f;
  // Position 5 had person 1, now person 2; position 6 only ever had person 3.
  exec(f.path(),
       "INSERT INTO person_identity(id,user_no,retired_at) VALUES(1,5,'2024-01-01 00:00:00'),(2,5,NULL),(3,6,NULL);"
       "INSERT INTO users(user_no,name) VALUES(5,'新人'),(6,'老鳥');"
       "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,created_by,person_id) VALUES"
       "(1,'2024-01',5,'earning','前任',1,1,1),(2,'2024-02',5,'earning','現任',1,1,2),(3,'2023-12',5,'earning','未連結',1,1,NULL),"
       "(4,'2024-02',6,'earning','未連結',1,1,NULL),(5,'2024-02',6,'earning','本人',1,1,3);"
       "UPDATE payroll_items SET person_id=NULL WHERE id IN (3,4);"
       "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,person_id) VALUES"
       "(1,5,'sick','2023-12-01',1),(2,5,'sick','2024-02-01',2);");
  auto db = open(f.path());
  // Items 3 and 4 have their person cleared by an UPDATE because the bind trigger fills it on
  // insert. Item 1 belongs to retired person 1 and is hidden. Item 3 is unbound on position 5,
  // which has had two people, so it is hidden too; item 4 is just as unbound, but position 6 has
  // had only person 3, so it shows.
  EXPECT_EQ(rows(db, "SELECT id FROM live_payroll_items ORDER BY id"), "2;4;5");
  EXPECT_EQ(rows(db, "SELECT request_id FROM live_attendance_leave_days"), "2");
  // The views carry the table's present columns.
  exec(db, "ALTER TABLE payroll_items ADD COLUMN review_flag INTEGER");
  EXPECT_EQ(num(db, "SELECT COUNT(*) FROM pragma_table_info('live_payroll_items') WHERE name='review_flag'"), 1);
}

TEST(UpgradeFixes, NewRowsAreBoundToThePresentOccupant) {
  OpenedFile f;
  auto db = open(f.path());
  // Leave day 1 is written for position 6 while its request belongs to position 5, so the two
  // sources of a person disagree on purpose. Request 2 has its person cleared before its leave day
  // is inserted, which leaves only the position to go by.
  exec(db,
       "INSERT INTO person_identity(id,user_no) VALUES(10,5),(11,6);"
       "INSERT INTO users(user_no,name) VALUES(5,'甲'),(6,'乙');"
       "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,requested_by) VALUES"
       "(1,5,'2024-03-01','2024-03-01','sick','',1),(2,6,'2024-03-01','2024-03-01','sick','',1);"
       "UPDATE attendance_leave_requests SET person_id=NULL WHERE id=2;"
       "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date) VALUES(1,6,'sick','2024-03-01'),"
       "(2,6,'sick','2024-03-01');"
       "INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,updated_by) VALUES(5,2024,'annual',7,1);"
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'jia','x','viewer');"
       "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,5);");
  // Request 2 stays NULL after the UPDATE: clearing the person does not make the trigger bind it
  // again.
  EXPECT_EQ(rows(db, "SELECT id,person_id FROM attendance_leave_requests ORDER BY id"), "1|10;2|NULL");
  // A leave day takes its request's person, or the position's present one.
  EXPECT_EQ(rows(db, "SELECT request_id,person_id FROM attendance_leave_days ORDER BY request_id"), "1|10;2|11");
  // The balance and the account link were both inserted without a person, and both take 10, the
  // present identity of position 5.
  EXPECT_EQ(num(db, "SELECT person_id FROM attendance_leave_balances"), 10);
  EXPECT_EQ(num(db, "SELECT person_id FROM auth_account_people"), 10);
  // A new occupant of position 5 takes over the balance once it is edited.
  exec(db, "UPDATE person_identity SET retired_at='2024-06-01 00:00:00' WHERE id=10; INSERT INTO person_identity(id,user_no) VALUES(12,5);"
           "UPDATE attendance_leave_balances SET entitled_days=3;");
  EXPECT_EQ(num(db, "SELECT person_id FROM attendance_leave_balances"), 12);
}

TEST(UpgradeFixes, AccountLinksWithoutAPersonAreBoundOnOpen) {
  OpenedFile f;
  // The links are bound by the trigger on insert, so the closing UPDATE clears them again to leave
  // the binding to the open.
  exec(f.path(),
       "INSERT INTO person_identity(id,user_no) VALUES(10,5),(11,6);"
       "INSERT INTO users(user_no,name) VALUES(5,'甲');"
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'jia','x','viewer'),(2,'ghost','x','viewer');"
       "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,5),(2,6);"
       "UPDATE auth_account_people SET person_id=NULL;");
  auto db = open(f.path());
  // Position 6 has an identity but no person row: the link stays unbound.
  EXPECT_EQ(rows(db, "SELECT account_id,person_id FROM auth_account_people ORDER BY 1"), "1|10;2|NULL");
}

TEST(UpgradeFixes, EmptyMachineSnapshotsAreFilledFromTheMachineOrItsNode) {
  OpenedFile f;
  exec(f.path(),
       "INSERT INTO configured_devices(device_key,address,node,name) VALUES('tcp:10.0.0.5:1621#9','10.0.0.5:1621',9,'大門');"
       "INSERT INTO access_events(id,node,event_time,func_code,user_no,source_device,device_name_snapshot,device_node_snapshot)"
       " VALUES(1,9,'2024-01-01 08:00:00',11,1,'tcp:10.0.0.5:1621#9','',NULL),"
       "(2,4,'2024-01-01 08:00:00',11,1,'tcp:10.0.0.6:1621#4','',NULL),"
       "(3,NULL,'2024-01-01 08:00:00',11,1,NULL,'',NULL),"
       "(4,9,'2024-01-01 08:01:00',11,1,'tcp:10.0.0.5:1621#9','舊名稱',2);"
       "INSERT INTO door_commands(id,device_key,node,door,actor_id,actor_name,device_name_snapshot) VALUES"
       "(1,'tcp:10.0.0.5:1621#9',9,'1',1,'admin',''),(2,'serial:COM3#2',2,'1',1,'admin','');");
  auto db = open(f.path());
  // Event 1 finds its machine and takes the name and node 9. Event 2's machine is not configured,
  // so the placeholder carries the event's own node 4. Event 3 has neither machine nor node: the
  // name says 0 while the node stays NULL. Event 4 already has a name, so it keeps node 2 although
  // its machine has node 9.
  EXPECT_EQ(rows(db, "SELECT id,device_name_snapshot,device_node_snapshot FROM access_events ORDER BY id"),
            "1|大門|9;2|已刪除的卡機 #4|4;3|已刪除的卡機 #0|NULL;4|舊名稱|2");
  // Door commands follow the same rule: the configured machine gives its name and node, and the
  // unknown serial one falls back to the command's node 2.
  EXPECT_EQ(rows(db, "SELECT id,device_name_snapshot,device_node_snapshot FROM door_commands ORDER BY id"),
            "1|大門|9;2|已刪除的卡機 #2|2");
}

TEST(UpgradeFixes, PowerSaverEventsAreNamedFromByte17OfTheirFrame) {
  OpenedFile f;
  // The blob literal holds sixteen fixed bytes, then the one under test, then a closing zero, so
  // the varied byte is number 17 counting from one.
  auto frame = [](const char* byte17) { return std::string("x'00112233445566778899AABBCCDDEEFF") + byte17 + "00'"; };
  exec(f.path(),
       "INSERT INTO access_events(id,node,event_time,func_code,event_name,user_no,device_name_snapshot) VALUES"
       "(1,1,'t1',49,'節電器｜插拔卡',1,'a'),(2,1,'t2',49,'節電器｜插拔卡',1,'a'),(3,1,'t3',49,'節電器｜插拔卡',1,'a'),"
       "(4,1,'t4',49,'節電器｜插拔卡',1,'a'),(5,1,'t5',11,'節電器｜插拔卡',1,'a');"
       "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,event_id) VALUES"
       "('d',1," + frame("01") + ",1,1),('d',1," + frame("00") + ",1,2),('d',1," + frame("05") + ",1,3),('d',1," +
           frame("01") + ",2,5);");
  auto db = open(f.path());
  // Byte 01 renames event 1 and 00 renames event 2. The value 05 has no name of its own, so event
  // 3 keeps the general one. Event 4 has no receipt to read, and event 5 differs in both function
  // code and parser version, so its 01 is not applied.
  EXPECT_EQ(rows(db, "SELECT id,event_name FROM access_events ORDER BY id"),
            "1|節電器｜啟動;2|節電器｜關閉;3|節電器｜插拔卡;4|節電器｜插拔卡;5|節電器｜插拔卡");
}

TEST(UpgradeFixes, BonusesAreWithheldAsNonMonthlyPay) {
  OpenedFile f;
  exec(f.path(),
       "INSERT INTO users(user_no,name) VALUES(5,'甲');"
       "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,created_by,withholding_method) VALUES"
       "(1,'2024-05',5,'bonus','年終',50000,1,'monthly_table'),(2,'2024-05',5,'earning','加給',100,1,'monthly_table'),"
       "(3,'2024-05',5,'bonus','三節',3000,1,'none');");
  auto db = open(f.path());
  // Both the kind and the stored method count: bonus 1 moves off monthly_table, earning 2 has the
  // same method but is no bonus, and bonus 3 keeps its explicit none.
  EXPECT_EQ(rows(db, "SELECT id,withholding_method FROM payroll_items ORDER BY id"), "1|nonmonthly_5;2|monthly_table;3|none");
}

TEST(UpgradeFixes, APositionWithoutAnIdentityGetsOneOnTheNextOpen) {
  OpenedFile f;
  // Written by a tool: a person without identity, and a present identity retired in place.
  exec(f.path(),
       "INSERT INTO person_identity(id,user_no) VALUES(1,2);"
       "INSERT INTO users(user_no,name) VALUES(1,'工具匯入'),(2,'甲');"
       "UPDATE person_identity SET retired_at='2024-01-01 00:00:00' WHERE id=1;");
  {
    auto db = open(f.path());
    // Position 1 never had an identity and position 2 had only a retired one; each now has a
    // present one.
    EXPECT_EQ(rows(db, "SELECT user_no FROM person_identity WHERE retired_at IS NULL ORDER BY user_no"), "1;2");
    // The open also clears the list of positions to check, so the next open does not start with
    // them again.
    EXPECT_EQ(num(db, "SELECT COUNT(*) FROM person_identity_due"), 0);
  }
  // Deleting a person the way the program does leaves nothing to check.
  exec(f.path(),
       "UPDATE person_identity SET retired_at='2024-02-01 00:00:00' WHERE user_no=1 AND retired_at IS NULL;"
       "DELETE FROM users WHERE user_no=1;");
  {
    // Read through raw, because open empties this table, as the count above shows, and would hide
    // a leftover row.
    auto db = raw(f.path());
    EXPECT_EQ(num(db, "SELECT COUNT(*) FROM person_identity_due"), 0);
  }
  // Without its triggers the file cannot be trusted to say which positions need checking.
  exec(f.path(), "DROP TRIGGER users_identity_due; INSERT INTO users(user_no,name) VALUES(3,'丙');");
  // The person at position 3 was added while the trigger was gone, so the open has to find the
  // position from the tables themselves, and put the trigger back as well.
  auto db = open(f.path());
  EXPECT_EQ(num(db, "SELECT COUNT(*) FROM person_identity WHERE user_no=3 AND retired_at IS NULL"), 1);
  EXPECT_EQ(num(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='users_identity_due'"), 1);
}

// Opens with the program clock at a local date and time.
class AtLocalTime {
 public:
  explicit AtLocalTime(platform::LocalTime t) {
    // The time is converted once and captured by value, so the clock stands still: every reading
    // during the test gives the same instant, which lets exact timestamps be compared.
    const auto at = platform::from_local(t);
    platform::set_wall_clock_for_tests([at] { return at; });
  }
  // The override is global to the process, so it is taken off at the end of the scope; otherwise
  // later tests would run at the fixed date.
  ~AtLocalTime() { platform::set_wall_clock_for_tests({}); }
};

TEST(UpgradeFixes, LeavePendingPeopleBecomeInactiveOnTheirEndDate) {
  OpenedFile f;
  exec(f.path(),
       "INSERT INTO users(user_no,name,employment_status,employment_end) VALUES"
       "(1,'今天離職','leave_pending','2030-06-15'),(2,'明天離職','leave_pending','2030-06-16'),"
       "(3,'未填日期','leave_pending',''),(4,'無日期','leave_pending',NULL),(5,'早已離職','inactive','2029-01-01'),"
       "(6,'在職','active','2030-01-01');"
       "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,1,1),(2,1,1,1),(3,1,1,1),(4,1,1,1),(5,2,1,1),(6,1,1,1);");
  // One second into 15 June, so an end date equal to today already counts as reached, while 16
  // June does not.
  AtLocalTime clock({2030, 6, 15, 0, 0, 1});
  // The second open must find person 1 already settled and add no second history row.
  for (int i = 0; i < 2; ++i) {
    auto db = open(f.path());
    // Person 1 turns inactive and access mode goes from 1 to 0. Persons 3 and 4 have no usable
    // date and stay pending. Person 5 was inactive already, but the mode of 2 still drops to 0.
    // Person 6 is active, so even a past end date changes nothing.
    EXPECT_EQ(rows(db, "SELECT u.user_no,u.employment_status,a.mode FROM users u JOIN user_access a USING(user_no) ORDER BY 1"),
              "1|inactive|0;2|leave_pending|1;3|leave_pending|1;4|leave_pending|1;5|inactive|0;6|active|1");
    // Only the change of status is recorded: person 5 lost access in the same open and has no row
    // here.
    EXPECT_EQ(rows(db, "SELECT user_no,old_status,new_status,old_start,new_start,old_end,new_end,changed_by,changed_at "
                       "FROM employment_history"),
              "1|leave_pending|inactive|NULL|NULL|2030-06-15|2030-06-15|系統（離職日期到期）|2030-06-15 00:00:01");
    EXPECT_EQ(text(db, "SELECT updated_at FROM users WHERE user_no=1"), "2030-06-15 00:00:01");
  }
}

// Accounts 1 and 2 hold the system group; 3 is an ordinary account.
void add_accounts(db::Db& db) {
  // Identities are numbered position plus ten and go in before the account links, so that the bind
  // trigger finds a person for each link. Position 4 gets no account here, which leaves it free
  // for the test that adds a fourth. Only accounts 1 and 2 have sessions.
  exec(db,
       "INSERT INTO person_identity(id,user_no) VALUES(11,1),(12,2),(13,3),(14,4);"
       "INSERT INTO users(user_no,name) VALUES(1,'甲'),(2,'乙'),(3,'丙'),(4,'丁');"
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'boss','x','admin'),(2,'deputy','x','admin'),"
       "(3,'clerk','x','viewer');"
       "INSERT INTO auth_account_groups SELECT id,(SELECT id FROM auth_groups WHERE builtin='system') FROM auth_accounts "
       "WHERE id IN (1,2);"
       "INSERT INTO auth_account_people(account_id,user_no) VALUES(1,1),(2,2),(3,3);"
       "INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(x'01',1,'c',9999999999),(x'02',2,'c',9999999999);");
}

// The system's own entries have no actor and show as "none"; ordering by id keeps them in the
// order written, and an empty string means nothing was recorded.
std::string audit(db::Db& db) { return rows(db, "SELECT COALESCE(actor_id,'none'),action,target,outcome FROM auth_audit ORDER BY id"); }

TEST(UpgradeFixes, AccountsOfPeopleWhoLeftAreDisabledAndComeBackWithThem) {
  OpenedFile f;
  {
    auto db = raw(f.path());
    add_accounts(db);
    // Two ways of leaving are set up: person 2 turns inactive, and person 3's row is deleted.
    // Account 4 is disabled by hand although its person is still employed.
    exec(db,
         "UPDATE users SET employment_status='inactive' WHERE user_no=2;"
         "DELETE FROM users WHERE user_no=3;"
         "INSERT INTO auth_accounts(id,username,password_hash,role,enabled,disabled_reason) VALUES(4,'paused','x','viewer',0,"
         "'manual');INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(4,4,14);");
  }
  {
    auto db = open(f.path());
    // Accounts 2 and 3 are disabled with the reason offboarding, while account 4 keeps its reason
    // manual. That reason later decides which accounts may come back.
    EXPECT_EQ(rows(db, "SELECT id,enabled,COALESCE(disabled_reason,'-') FROM auth_accounts ORDER BY id"),
              "1|1|-;2|0|offboarding;3|0|offboarding;4|0|manual");
    // Disabling an account also ends its sessions, so account 2's is gone and account 1's remains.
    EXPECT_EQ(rows(db, "SELECT account_id FROM auth_sessions"), "1");
    EXPECT_EQ(audit(db), "none|account_offboarding_disable|deputy|ok;none|account_offboarding_disable|clerk|ok");
  }
  exec(f.path(), "UPDATE users SET employment_status='active' WHERE user_no=2;");
  auto db = open(f.path());
  // Account 2 returns with its person and loses its reason. Account 3's person is still missing,
  // and account 4 stays off although its person is employed, because it was not disabled by
  // offboarding.
  EXPECT_EQ(rows(db, "SELECT id,enabled,COALESCE(disabled_reason,'-') FROM auth_accounts ORDER BY id"),
            "1|1|-;2|1|-;3|0|offboarding;4|0|manual");
  EXPECT_EQ(rows(db, "SELECT action,target FROM auth_audit ORDER BY id DESC LIMIT 1"), "account_offboarding_enable|deputy");
}

TEST(UpgradeFixes, TheLastSystemAdministratorIsNeverDisabledByOffboarding) {
  OpenedFile f;
  {
    auto db = raw(f.path());
    add_accounts(db);
    // The deputy is no administrator now; the boss's person left and the position was reused.
    exec(db,
         "DELETE FROM auth_account_groups WHERE account_id=2;"
         "UPDATE person_identity SET retired_at='2024-01-01 00:00:00' WHERE id=11;"
         "INSERT INTO person_identity(id,user_no) VALUES(21,1);");
  }
  auto db = open(f.path());
  // Account 1 is linked to person 11, now retired, while position 1 is held by person 21. It would
  // be due for disabling, but it is the only account left in the system group, so it stays
  // enabled.
  EXPECT_EQ(rows(db, "SELECT id,enabled FROM auth_accounts WHERE id=1"), "1|1");
  EXPECT_EQ(rows(db, "SELECT account_id FROM auth_sessions ORDER BY 1"), "1;2");
  // Sparing the account leaves no audit entry either, so repeated opens do not fill the log.
  EXPECT_EQ(audit(db), "");
}

TEST(UpgradeFixes, OpeningAFileWithNothingDueTakesNoWriteLock) {
  OpenedFile f;
  // The first case is the first sight of a shape (the whole sequence runs), the second a settled one.
  exec(f.path(), "CREATE TABLE local_notes(x)");
  // This second connection will hold the write lock. SQLite still lets others read meanwhile, so
  // an open that only reads can finish.
  auto holder = raw(f.path());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The insert adds data and no schema change, so the second pass meets the same shape as the
    // first.
    exec(holder, "BEGIN IMMEDIATE; INSERT INTO local_notes VALUES(1);");
    const auto started = std::chrono::steady_clock::now();
    auto db = schema::open_db(f.path());
    const auto waited = std::chrono::steady_clock::now() - started;
    // The commit comes before the assertion, which would leave the test on failure. It also comes
    // after the open has returned, so an open needing the write lock could not get it by waiting:
    // it would fail, or use up its wait and break the two-second limit.
    exec(holder, "COMMIT");
    ASSERT_TRUE(db) << db.error().display();
    EXPECT_LT(waited, std::chrono::seconds(2));
  }
}

TEST(UpgradeFixes, WorkDueWhileAnotherConnectionWritesWaitsItsTurn) {
  OpenedFile f;
  // Removing a seed gives the open something to write, so this time it cannot avoid the lock.
  exec(f.path(), "DELETE FROM app_settings WHERE key='attendance_day_cutoff'");
  auto holder = raw(f.path());
  exec(holder, "BEGIN IMMEDIATE; UPDATE app_settings SET value='1' WHERE key='attendance_workbench_revision';");
  // The holder connection is used by this thread alone until the join; the test must not touch it
  // in between.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)holder.exec("COMMIT");
  });
  auto db = schema::open_db(f.path());
  // Join before any assertion that can return early: destroying a std::thread that is still
  // joinable ends the whole program.
  release.join();
  ASSERT_TRUE(db) << db.error().display();
  // Both writes must survive: the open restores the seed after its wait, and does not overwrite
  // the revision the other connection committed.
  EXPECT_EQ(text(*db, "SELECT value FROM app_settings WHERE key='attendance_day_cutoff'"), "03:59");
  EXPECT_EQ(text(*db, "SELECT value FROM app_settings WHERE key='attendance_workbench_revision'"), "1");
}

TEST(UpgradeFixes, LaterOpensLeaveTheSchemaAlone) {
  OpenedFile f;
  std::int64_t cookie = 0;
  {
    auto db = open(f.path());
    // SQLite raises this number on every schema change, so an equal value also rules out dropping
    // and recreating a trigger or view in the same form.
    cookie = num(db, "PRAGMA schema_version");
  }
  for (int i = 0; i < 2; ++i) {
    auto db = open(f.path());
    EXPECT_EQ(num(db, "PRAGMA schema_version"), cookie);
  }
}

// A file written before the member visit reads had their index gets it on its next open, and
// the visit reads use it instead of passing over every event.
TEST(UpgradeFixes, AFileWithoutTheMemberVisitIndexGetsItOnOpen) {
  OpenedFile f;
  {
    auto db = raw(f.path());
    // Dropped through raw, so that the open below is the one that has to bring the index back.
    ASSERT_TRUE(db.exec("DROP INDEX idx_events_user_func_time"));
  }
  auto db = open(f.path());
  EXPECT_EQ(num(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='idx_events_user_func_time'"), 1);
  // The query fixes user_no and func_code and asks for the greatest event_time. The plan text
  // names the index SQLite chose, so finding the name shows that the index is used and not merely
  // present.
  EXPECT_NE(rows(db, "EXPLAIN QUERY PLAN SELECT MAX(event_time) FROM access_events WHERE user_no=1 AND func_code=10")
                .find("idx_events_user_func_time"),
            std::string::npos);
}

}  // namespace
