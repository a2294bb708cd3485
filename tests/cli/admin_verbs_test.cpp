/*
 * Runs the administration verbs through run_command_line with captured input and output, then
 * checks the exit code, the text and the rows left in a temporary database. The helpers lay out
 * the import files byte by byte, and a record's position in its file is the user number. Where a
 * test needs tables first, prepared() makes them and its connection stays open beside the verb's
 * own, so what it reads afterwards is what the verb committed. Failures are expected to give exit
 * code 1 and, for the imports, to leave no rows behind.
 */
#include "cli/admin_verbs.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/legacy_records.h"
#include "schema/open.h"
#include "support/captured_io.h"
#include "support/cli_schema.h"
#include "support/temp_dir.h"

namespace {

using testing_support::CapturedIo;
using testing_support::open_with_cli_tables;
using testing_support::TempDir;

// Puts the program's name in front, since the command line is read with the name at index 0 and
// the verb after it.
int run(const cli::Args& rest_with_verb, CapturedIo& cap) {
  cli::Args args{"orvi-access"};
  args.insert(args.end(), rest_with_verb.begin(), rest_with_verb.end());
  return cli::run_command_line(args, cap.io());
}

// Low byte first: 345 is 0x0159 and is stored as 59 01. It overwrites in place, so b must already
// reach past at + 1.
void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// Writes two bytes for each UTF-16 unit and no terminator; the zeros already in the record end the
// text. Nothing checks the width of a field: emp has 40 bytes before name begins, so more than 20
// units would run into it.
void put_utf16(std::string& b, std::size_t at, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) put_u16(b, at + 2 * i, text[i]);
}

// The defaults make an empty record. A record is taken when it has a card, or a PIN together with
// flag 0x80; a PIN without the flag does not count.
struct UserRecord {
  std::uint16_t pin = 0, card = 0, site = 0;
  std::uint8_t flags = 0, dept1 = 0, dept2 = 0;
  std::u16string emp, name, alias;
};

// Starts from zeros, so fields left out read as empty, and places each value at its fixed offset.
// The card number and its site lie apart, at 2 and 12, and are joined by the import.
std::string user_record(const UserRecord& u) {
  std::string b(cli::kUserRecordBytes, '\0');
  put_u16(b, 0, u.pin);
  put_u16(b, 2, u.card);
  b[5] = static_cast<char>(u.flags);
  put_u16(b, 12, u.site);
  put_utf16(b, 16, u.emp);
  put_utf16(b, 56, u.name);
  b[129] = static_cast<char>(u.dept1);
  b[130] = static_cast<char>(u.dept2);
  put_utf16(b, 204, u.alias);
  return b;
}

// Slots of 16 bits follow each other from byte 28, each a minute of the day. Slots not given stay
// zero, which the import reads as no punch.
std::string punch_record(std::initializer_list<std::uint16_t> slots) {
  std::string b(cli::kPunchRecordBytes, '\0');
  std::size_t at = 28;
  for (auto v : slots) {
    put_u16(b, at, v);
    at += 2;
  }
  return b;
}

// Binary mode keeps bytes such as 0A as they are. The stream closes on return, so the file is
// complete before a verb opens it.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class AdminVerbs : public ::testing::Test {
 protected:
  // Just a name inside the temporary directory; the file appears when something opens it, which
  // lets tests check that a verb did not create it.
  std::string db_path() const { return dir.file("agent.sqlite"); }
  db::Db prepared() { return open_with_cli_tables(db_path()); }
  // A query without a value gives -1, which cannot be mistaken for a count of zero.
  std::int64_t count(db::Db& db, const char* sql) { return db.query_int(sql).value().value_or(-1); }
  TempDir dir;
};

TEST_F(AdminVerbs, InitDbCreatesTheFileAndReportsThePathAsGiven) {
  CapturedIo cap;
  EXPECT_EQ(run({"init-db", db_path()}, cap), 0);
  EXPECT_EQ(cap.out(), "已建立/開啟資料庫: " + db_path() + "\n");
  EXPECT_TRUE(std::filesystem::exists(db_path()));
  // The file holds every PIN and password hash: the service's account alone reads it.
  EXPECT_EQ(std::filesystem::status(db_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AdminVerbs, ImportUsersStoresTakenRecordsAndIgnoresStrayBytes) {
  auto db = prepared();
  // Four records and a rest. Positions 1 and 3 are taken, so the import reports two people; the
  // ten bytes at the end are too short for a record and are passed over.
  std::string file;
  file += user_record({});  // position 0: empty, skipped
  file += user_record({.pin = 1234, .card = 345, .site = 12, .flags = 0x80, .dept1 = 3, .dept2 = 4,
                       .emp = u"E01", .name = u"王小明", .alias = u"小明"});
  file += user_record({.pin = 77});  // a PIN not in use: skipped
  file += user_record({.pin = 4321, .flags = 0x80});
  file += std::string(10, '\x55');
  write_file(dir.file("Default.usr"), file);

  CapturedIo cap;
  ASSERT_EQ(run({"import-users", db_path(), dir.file("Default.usr")}, cap), 0) << cap.err();
  EXPECT_EQ(cap.out(), "已匯入 2 位使用者 -> " + db_path() + "\n");

  auto rows = db.query_rows(
      "SELECT user_no,card_tag,card_display,emp_id,name,alias,pin,dept1,dept2 FROM users ORDER BY user_no");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const auto& r = (*rows)[0];
  EXPECT_EQ(r[0].i, 1);
  // The tag has the site in its upper part: 12 * 65536 + 345 = 786777. The display form shows the
  // site and the card padded to five digits.
  EXPECT_EQ(r[1].i, 12 * 65536 + 345);
  EXPECT_EQ(r[2].s, "12:00345");
  EXPECT_EQ(r[3].s, "E01");
  EXPECT_EQ(r[4].s, "王小明");
  EXPECT_EQ(r[5].s, "小明");
  EXPECT_EQ(r[6].i, 1234);
  EXPECT_EQ(r[7].i, 3);
  EXPECT_EQ(r[8].i, 4);
  // A skipped record still uses up its position: the second person is user 3, not 2. With no card
  // its display reads 0:00000.
  EXPECT_EQ((*rows)[1][0].i, 3);
  EXPECT_EQ((*rows)[1][2].s, "0:00000");
  // Each imported person also gets an identity that is not retired.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM person_identity WHERE retired_at IS NULL"), 2);
}

TEST_F(AdminVerbs, ImportUsersKeepsEmploymentAndKindOfExistingPeople) {
  auto db = prepared();
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name,employment_status,person_kind) VALUES(1,'old','leave_pending','member')"));
  // Position 1 meets the existing user 1. The record has a name and a card but no employment
  // status or kind, so those two columns must come through the update as they were.
  write_file(dir.file("Default.usr"), user_record({}) + user_record({.card = 9, .name = u"新名"}));
  CapturedIo cap;
  ASSERT_EQ(run({"import-users", db_path(), dir.file("Default.usr")}, cap), 0) << cap.err();
  auto row = db.query_rows("SELECT name,card_tag,employment_status,person_kind FROM users WHERE user_no=1").value();
  EXPECT_EQ(row[0][0].s, "新名");
  EXPECT_EQ(row[0][1].i, 9);
  EXPECT_EQ(row[0][2].s, "leave_pending");
  EXPECT_EQ(row[0][3].s, "member");
}

TEST_F(AdminVerbs, ImportUsersRefusesAFileWhoseFirstRecordIsTaken) {
  auto db = prepared();
  // A taken record at position 0 would be user 0, which is out of range. The whole file is
  // refused, including the record at position 1 that would be valid by itself.
  write_file(dir.file("Default.usr"), user_record({.card = 1}) + user_record({.card = 2}));
  CapturedIo cap;
  EXPECT_EQ(run({"import-users", db_path(), dir.file("Default.usr")}, cap), 1);
  EXPECT_EQ(cap.err(), "錯誤: 使用者檔的用戶位置 0 不在 1~65535 之間；未匯入任何使用者\n");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM users"), 0);
}

TEST_F(AdminVerbs, ImportUsersFailingPartWayLeavesNothingImported) {
  auto db = prepared();
  // Position 2 still waits for a card machine to clear it, so its upsert is refused.
  ASSERT_TRUE(db.exec("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(7,2,'10.0.0.5:1621@1')"));
  // Position 1 can be stored and position 2 is refused, so the import fails with work already
  // done.
  write_file(dir.file("Default.usr"), user_record({}) + user_record({.card = 1}) + user_record({.card = 2}));
  CapturedIo cap;
  EXPECT_EQ(run({"import-users", db_path(), dir.file("Default.usr")}, cap), 1);
  EXPECT_EQ(cap.err(), "錯誤: 用戶位置仍有設備待清除，不能重用\n");
  // User 1 is gone as well: the import is one transaction, and the identity made along with the
  // user goes back with it.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM person_identity"), 0);
}

TEST_F(AdminVerbs, ImportUsersReportsAnUnreadableFile) {
  // The returned connection is dropped at once; what stays is the database file with its tables,
  // so the missing import file is the cause of the failure.
  prepared();
  CapturedIo cap;
  EXPECT_EQ(run({"import-users", db_path(), dir.file("missing.usr")}, cap), 1);
  EXPECT_NE(cap.err().find("missing.usr"), std::string::npos);
}

TEST_F(AdminVerbs, ImportPunchesStoresEachMinuteOnceAndLogsClosedMonths) {
  auto db = prepared();
  // February is closed while the file is for 1 March, so a punch early that morning can still fall
  // into the closed month.
  ASSERT_TRUE(db.exec(
      "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
      "VALUES('2024-02',1,'closed','{}','',1)"));
  // User 1 has minutes 1, 480 and 1439, that is 00:01, 08:00 and 23:59; 1440 and 65535 lie past
  // the day and 0 is an empty slot. User 2 has 600 twice, stored once. That makes 3 + 1 = 4
  // punches, and the seven bytes at the end are no record.
  std::string file = punch_record({}) + punch_record({1, 480, 1439, 1440, 0, 65535}) + punch_record({600, 600}) +
                     std::string(7, '\x01');
  write_file(dir.file("20240301.dut"), file);

  CapturedIo first;
  ASSERT_EQ(run({"import-punches", db_path(), dir.file("20240301.dut")}, first), 0) << first.err();
  EXPECT_EQ(first.out(), "已匯入 4 筆打卡（2024-03-01）-> " + db_path() + "\n");
  auto rows = db.query_rows("SELECT user_no,date,time,source FROM punches ORDER BY user_no,time").value();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][2].s, "00:01");
  EXPECT_EQ(rows[1][2].s, "08:00");
  EXPECT_EQ(rows[2][2].s, "23:59");
  EXPECT_EQ(rows[3][0].i, 2);
  EXPECT_EQ(rows[3][1].s, "2024-03-01");
  EXPECT_EQ(rows[3][3].s, "dut");
  // Only 00:01 belongs to the closed February (the day changes at 03:59).
  auto changes = db.query_rows("SELECT month,user_no,punch_time,source FROM attendance_period_changes").value();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0][0].s, "2024-02");
  EXPECT_EQ(changes[0][2].s, "00:01");

  // The same file again: punches already stored are neither counted nor added, and the closed
  // month gets no second entry in its log.
  CapturedIo again;
  ASSERT_EQ(run({"import-punches", db_path(), dir.file("20240301.dut")}, again), 0);
  EXPECT_EQ(again.out(), "已匯入 0 筆打卡（2024-03-01）-> " + db_path() + "\n");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM attendance_period_changes"), 1);
}

TEST_F(AdminVerbs, ImportPunchesRefusesFileNamesWithoutARealDate) {
  // Two different refusals. The first two names are not eight digits: one has dashes, the other is
  // a digit short. The last two have eight digits but name no day of the calendar, 30 February and
  // month 13, and the message shows the date as it was read.
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"2024-1-1.dut", "錯誤: 檔名非 YYYYMMDD.dut，無法取得日期\n"},
      {"2024010.dut", "錯誤: 檔名非 YYYYMMDD.dut，無法取得日期\n"},
      {"20240230.dut", "錯誤: 檔名日期 2024-02-30 不是有效的日期，未匯入任何打卡\n"},
      {"20241301.dut", "錯誤: 檔名日期 2024-13-01 不是有效的日期，未匯入任何打卡\n"},
  };
  for (const auto& c : cases) {
    write_file(dir.file(c.name), punch_record({480}) + punch_record({480}));
    CapturedIo cap;
    EXPECT_EQ(run({"import-punches", db_path(), dir.file(c.name)}, cap), 1);
    EXPECT_EQ(cap.err(), c.error);
    // No tables are prepared in this test, so a missing database shows that the name is checked
    // before the database is opened.
    EXPECT_FALSE(std::filesystem::exists(db_path())) << "nothing is written for " << c.name;
  }
}

TEST_F(AdminVerbs, ImportPunchesFailingPartWayLeavesNoPunch) {
  auto db = prepared();
  // Makes the database itself refuse user 2, in the middle of the file and after the two punches
  // of user 1.
  ASSERT_TRUE(db.exec(
      "CREATE TRIGGER refuse_two BEFORE INSERT ON punches WHEN NEW.user_no=2 BEGIN SELECT RAISE(ABORT,'refused'); END"));
  write_file(dir.file("20240105.dut"), punch_record({}) + punch_record({480, 1020}) + punch_record({490}));
  CapturedIo cap;
  EXPECT_EQ(run({"import-punches", db_path(), dir.file("20240105.dut")}, cap), 1);
  // The text given to RAISE reaches the user as the error message, behind the usual prefix.
  EXPECT_EQ(cap.err(), "錯誤: refused\n");
  // The punches of user 1 must be rolled back too; otherwise a failed import would leave half a
  // day behind.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM punches"), 0);
}

TEST_F(AdminVerbs, ShowOnAnEmptyDatabasePrintsBothHeadings) {
  prepared();
  CapturedIo cap;
  ASSERT_EQ(run({"show", db_path()}, cap), 0) << cap.err();
  EXPECT_EQ(cap.out(), "users: 0   events: 0\n-- users --\n\n-- recent events --\n");
}

TEST_F(AdminVerbs, ShowListsPeopleAndTheTwentyNewestEvents) {
  auto db = prepared();
  // Inserted with 12 before 3; the list is expected in order of user number.
  ASSERT_TRUE(db.exec(
      "INSERT INTO users(user_no,card_display,emp_id,name) VALUES(12,'1:00002','E7','王小明'),(3,'0:00009','','Ann')"));
  // Events run from 08:00 to 08:24. The newest has a name and no source device, the other 24 a
  // device and no name, so the first two lines printed show both gaps.
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_display,"
                       "name_snapshot,source_device) VALUES(1,?1,11,'正常通行',12,'1:00002',?2,?3)",
                       "2024-03-01 08:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00",
                       i == 24 ? db::Value("王小明") : db::Value(), i == 24 ? db::Value() : db::Value("10.0.0.5:1621@1")));
  CapturedIo cap;
  ASSERT_EQ(run({"show", db_path()}, cap), 0) << cap.err();
  const std::string out = cap.out();
  // A missing device is replaced by a text, while a missing name leaves its column blank: the name
  // comes from the event's own snapshot and is not looked up in users, where user 12 does have
  // one.
  EXPECT_TRUE(out.starts_with("users: 2   events: 25\n-- users --\n"
                              "  #3    0:00009        " "       Ann\n"
                              "  #12   1:00002        E7     王小明\n"
                              "\n-- recent events --\n"
                              "  2024-03-01 08:24:00  來源端點未記錄 node1  #12   1:00002        王小明      正常通行\n"
                              "  2024-03-01 08:23:00  10.0.0.5:1621@1 node1  #12   1:00002                 正常通行\n"))
      << out;
  // Six lines besides the events: the totals, the two headings, two people and the blank line
  // between the parts.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6 + 20);
  // Twenty of 25 events leave minutes 05 to 24, so 08:04 is the newest one left out.
  EXPECT_EQ(out.find("08:04:00"), std::string::npos);
  EXPECT_NE(out.find("08:05:00"), std::string::npos);
}

TEST_F(AdminVerbs, ShowStopsAtAMissingRequiredValueAfterWhatItPrinted) {
  auto db = prepared();
  // An empty emp_id is a value and prints as blanks; the NULL name of user 2 is not one and stops
  // the listing.
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,card_display,emp_id,name) VALUES(1,'0:00001','','A'),(2,'0:00002','',NULL)"));
  CapturedIo cap;
  EXPECT_EQ(run({"show", db_path()}, cap), 1);
  // Rows are printed as they are read, so user 1 is already out when user 2 fails, and the exit
  // code alone tells that the list is incomplete.
  EXPECT_TRUE(cap.out().ends_with("  #1    0:00001               A\n")) << cap.out();
  EXPECT_TRUE(cap.err().starts_with("錯誤: Invalid column type: ")) << cap.err();
}

class ResetAdmin : public AdminVerbs {
 protected:
  // 21 characters, above the minimum of 12.
  static constexpr const char* kPassword = "correct horse battery";
  // The hash string carries its own salt and cost settings, so it can be checked without knowing
  // them. A fixed expected hash would not do, since a new salt changes the whole string.
  static bool verifies(const std::string& hash, const std::string& password) {
    return argon2_verify(hash.c_str(), password.data(), password.size(), Argon2_id) == ARGON2_OK;
  }
};

TEST_F(ResetAdmin, RefusesAMissingDatabaseWithoutCreatingIt) {
  // The text given to CapturedIo is what the verb reads as typed input. A valid password is ready
  // here, so the refusal comes from the missing database.
  CapturedIo cap(std::string(kPassword) + "\n");
  EXPECT_EQ(run({"reset-admin", db_path(), "admin"}, cap), 1);
  EXPECT_EQ(cap.err(), "錯誤: 找不到資料庫 " + db_path() + "，不建立新檔\n");
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(ResetAdmin, CreatesASystemAdministratorFromTheTypedPassword) {
  auto db = prepared();
  // The line ends with CR LF. Both must be cut off before hashing, or the check against kPassword
  // below would fail.
  CapturedIo cap(std::string(kPassword) + "\r\n");
  // The name is typed with a capital and stored in lower case, as the message and the query show.
  ASSERT_EQ(run({"reset-admin", db_path(), "Admin"}, cap), 0) << cap.err();
  EXPECT_EQ(cap.err(), "請輸入新登入密碼（至少 12 字元），按 Enter：\n");
  EXPECT_EQ(cap.out(), "已重設管理者 admin：已啟用、原登入已撤銷、登入限制已解除\n");

  auto acc = db.query_rows("SELECT id,password_hash,role,enabled FROM auth_accounts WHERE username='admin'").value();
  ASSERT_EQ(acc.size(), 1u);
  EXPECT_TRUE(verifies(acc[0][1].s, kPassword));
  EXPECT_EQ(acc[0][2].s, "admin");
  EXPECT_EQ(acc[0][3].i, 1);
  // The role by itself is not all: the account must also belong to the built-in system group,
  // which is created with its permissions when there is none.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM auth_account_groups ag JOIN auth_groups g ON g.id=ag.group_id "
                      "WHERE g.builtin='system' AND g.name='超級管理員'"),
            1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM auth_group_permissions gp JOIN auth_groups g ON g.id=gp.group_id "
                      "WHERE g.builtin='system'"),
            8);
  auto audit = db.query_rows("SELECT actor_id,action,target,outcome FROM auth_audit").value();
  ASSERT_EQ(audit.size(), 1u);
  // The reset comes from the host's command line and not from a signed-in account, so the audit
  // row has no actor; the action's name tells where it came from.
  EXPECT_TRUE(audit[0][0].is_null());
  EXPECT_EQ(audit[0][1].s, "host_reset_admin");
  EXPECT_EQ(audit[0][2].s, "admin");
  EXPECT_EQ(audit[0][3].s, "ok");
}

TEST_F(ResetAdmin, ResettingAnExistingAccountEndsItsSessionsLinksAndLoginLimits) {
  auto db = prepared();
  // Account 5 starts disabled, as a viewer in an ordinary group, with a session, links to people
  // and a login limit. Deleting the groups first lets an ordinary group take the system group's
  // usual name. Account 6 with its session is a bystander that the reset must leave alone.
  ASSERT_TRUE(db.exec(R"SQL(
    DELETE FROM auth_groups;
    INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(5,'boss','old','viewer',0),(6,'other','x','viewer',1);
    INSERT INTO auth_groups(id,name,builtin) VALUES(1,'超級管理員',''),(2,'櫃台','');
    INSERT INTO auth_group_permissions VALUES(2,'people');
    INSERT INTO auth_account_groups VALUES(5,2);
    INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(x'01',5,'c',9999999999),(x'02',6,'c',9999999999);
    INSERT INTO auth_account_people(account_id,user_no) VALUES(5,10);
    INSERT INTO approval_people VALUES(5,11,'include');
    INSERT INTO auth_limits(principal,failures,window_start) VALUES('user:boss',5,0),('ip:10.0.0.9',5,0);
  )SQL"));
  CapturedIo cap(std::string(kPassword) + "\n");
  // "BOSS" has to find the account stored as "boss" and change it, keeping id 5, and not create a
  // second one.
  ASSERT_EQ(run({"reset-admin", db_path(), "BOSS"}, cap), 0) << cap.err();

  auto acc = db.query_rows("SELECT password_hash,role,enabled FROM auth_accounts WHERE id=5").value();
  EXPECT_TRUE(verifies(acc[0][0].s, kPassword));
  EXPECT_EQ(acc[0][1].s, "admin");
  EXPECT_EQ(acc[0][2].i, 1);
  // The name "超級管理員" was taken by an ordinary group, so the system group is the recovery one.
  auto groups = db.query_rows("SELECT g.name,g.builtin FROM auth_account_groups ag JOIN auth_groups g ON "
                              "g.id=ag.group_id WHERE ag.account_id=5").value();
  // One group in all: the former membership in group 2 is replaced, not added to.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0][0].s, "超級管理員（復原）");
  EXPECT_EQ(groups[0][1].s, "system");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM auth_sessions WHERE account_id=5"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM auth_sessions WHERE account_id=6"), 1);
  // Both tables held rows of account 5 alone, so empty tables are what its reset should leave.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM auth_account_people"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM approval_people"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM auth_limits"), 1);
}

TEST_F(ResetAdmin, ARefusedPasswordOrNameChangesNothing) {
  auto db = prepared();
  ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(5,'boss','old','viewer',0)"));
  // One case each for a password that is too short, a name with a space in it, and a byte FF,
  // which cannot occur in UTF-8.
  struct Case {
    const char* input;
    const char* name;
    const char* error;
  } cases[] = {
      {"x\n", "boss", "錯誤: 登入密碼至少 12 個字元，最多 128 bytes\n"},
      {"correct horse battery\n", "bad name", "錯誤: 登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）\n"},
      {"correct horse \xff battery\n", "boss", "錯誤: 新密碼不是有效的 UTF-8 文字\n"},
  };
  for (const auto& c : cases) {
    CapturedIo cap(c.input);
    EXPECT_EQ(run({"reset-admin", db_path(), c.name}, cap), 1);
    // Compares the end of the text, since the prompt for the password goes to the same stream
    // ahead of the error.
    EXPECT_TRUE(cap.err().ends_with(c.error)) << cap.err();
  }
  // A single row shows that no account was made for the bad name; the old hash and the disabled
  // state show that "boss" was not touched.
  auto acc = db.query_rows("SELECT password_hash,role,enabled FROM auth_accounts").value();
  ASSERT_EQ(acc.size(), 1u);
  EXPECT_EQ(acc[0][0].s, "old");
  EXPECT_EQ(acc[0][2].i, 0);
  // A refused reset is not recorded either: the audit row belongs to a reset that took effect.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM auth_audit"), 0);
}

}  // namespace
