// The people import apply through its handler: the repeated check, the two safety backups around
// one transaction, placing, updating, clearing and deleting people, and what it does beside other
// writers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "api/people_import_routes.h"
#include "backup_restore/backups.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

namespace json = base::json;

// The answer to a table whose check fails. It names neither row nor reason, unlike the preview,
// which would say which line repeats the employee number.
constexpr std::string_view kCheckFailed = "人員資料檢查未通過；沒有建立備份或匯入資料，請重新預覽";

// Each test gets its own database file. The db member is the test's connection for storing people
// and reading results; the handler is given just the path, so what it writes reaches these checks
// through the file and not through a shared connection.
class ImportApply : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    // A fatal failure here keeps the test body from running, so no test goes on with an unopened
    // db.
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }
  // Some tests install a fixed wall clock that lives outside the fixture. Clearing it after every
  // test, failed ones too, keeps a frozen time from reaching the next test in the same process.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // The name is bound to both name and alias, which is why later checks read an alias such as 乙
  // that no test set. Without an emp_id the column holds an empty text and not NULL.
  void person(std::uint32_t user_no, const std::string& name, const std::string& emp_id = {}) {
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,alias,emp_id) VALUES(?1,?2,?2,?3)", user_no, name, emp_id));
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", user_no));
  }

  // Calls the handler directly without the router, so the permissions are simply handed over.
  // Account 7 returns as actor_id in the audit row and in the queued deletions.
  testing_support::ApiReply apply(const std::string& csv, const std::string& query = "mode=update&fill=keep",
                                  std::vector<std::string> permissions = {"people", "access"}) const {
    testing_support::ApiCaller c(t.path());
    c.account = 7;
    c.permissions = std::move(permissions);
    return c.post(api::apply_people_import, "/api/people/import/apply?" + query, csv);
  }
  // The answer's message of a successful apply.
  std::string applied(const std::string& csv, const std::string& query = "mode=update&fill=keep") const {
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. When the
    // answer is no JSON or lacks msg, the caller gets an empty text and its own comparison fails
    // instead of a null being read.
    const auto reply = apply(csv, query);
    EXPECT_EQ(reply.status, "200 OK") << reply.body;
    auto doc = json::parse(reply.body);
    EXPECT_TRUE(doc && doc->find("ok") && doc->find("ok")->boolean) << reply.body;
    return doc && doc->find("msg") ? doc->find("msg")->text : std::string();
  }

  std::string text(const std::string& sql) {
    auto rows = db.query_rows(sql);
    EXPECT_TRUE(rows) << sql;
    std::string out;
    for (const auto& r : rows.value_or(std::vector<db::Row>{})) {
      // Every value is followed by a blank and every row by a bar, so an empty text shows as an
      // extra blank: "1  |" is person 1 with no employee number, while a missing value would read
      // "1 NULL |".
      for (const auto& v : r) out += (v.is_null() ? "NULL" : v.type == db::Value::Type::Text ? v.s : std::to_string(v.i)) + " ";
      out += "|";
    }
    return out;
  }
  // Every row of every table but the backup catalogue, as a request's connection finds it (its
  // opening brings bookkeeping of the stored people up to date first).
  std::string dump() {
    // The new connection is dropped at once, as just the effect of opening matters. Without it the
    // first dump could lack bookkeeping that the apply's own opening adds, and a comparison for
    // "nothing changed" would fail.
    EXPECT_TRUE(schema::open_db(t.path()));
    std::string out;
    // The backup catalogue is left out because an apply that fails midway still keeps its first
    // backup there. sqlite_sequence is read separately below, without the catalogue's counter.
    const auto tables = db.query_rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT IN "
                                      "('migration_backups','sqlite_sequence') ORDER BY name");
    EXPECT_TRUE(tables);
    for (const auto& r : tables.value_or(std::vector<db::Row>{}))
      out += r[0].s + ":" + text("SELECT * FROM \"" + r[0].s + "\" ORDER BY 1") + "\n";
    // SQLite keeps the highest id given out per AUTOINCREMENT table here, so a row that was
    // inserted and deleted again still shows as a difference.
    return out + text("SELECT * FROM sqlite_sequence WHERE name<>'migration_backups' ORDER BY name");
  }

  // Declared before db on purpose: members are destroyed in reverse order, so the connection
  // closes before the temporary folder goes away.
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(ImportApply, AFailingCheckTakesNoBackupAndWritesNothing) {
  person(1, "甲");
  const auto before = dump();
  // The two rows claim the same employee number, and neither says which of them should have it, so
  // the whole table is refused before anything is prepared.
  const auto reply = apply("name,emp_id\n乙,E1\n丙,E1\n");
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_EQ(reply.body, fmt::format(R"({{"ok":false,"msg":"{}"}})", kCheckFailed));
  EXPECT_EQ(text("SELECT COUNT(*) FROM migration_backups"), "0 |");
  // The folder is checked besides the catalogue, since a file written without being catalogued
  // would not show in the count.
  EXPECT_FALSE(std::filesystem::exists(t.dir().path() / "backups" / "migration"));
  EXPECT_EQ(dump(), before);
}

TEST_F(ImportApply, SkipModeOverStoredPeopleWritesOnlyTheAuditRow) {
  person(1, "甲", "E1");
  person(2, "乙");
  const auto before = dump();
  // Both rows name stored positions and bring other values, so any write to them would show in the
  // dump. The second row also ends before its emp_id cell, which the check accepts.
  const std::string msg = applied("user_no,name,emp_id\n1,改名,E9\n2,也改\n", "mode=skip&fill=keep");
  EXPECT_TRUE(msg.starts_with("已匯入 0 位、更新 0 位、略過 2 位。")) << msg;
  EXPECT_NE(msg.find("預覽數量：新增 0、更新 0、略過 2。"), std::string::npos) << msg;
  EXPECT_EQ(text("SELECT actor_id,action,target,outcome FROM auth_audit"),
            "7 people_import created=0;updated=0;skipped=2;legacy_access=not_imported ok |");
  // The audit row is the one permitted change. Its sqlite_sequence entry has to go as well,
  // because dump() includes the counters and would differ even with the row deleted.
  ASSERT_TRUE(db.exec("DELETE FROM auth_audit; DELETE FROM sqlite_sequence WHERE name='auth_audit'"));
  EXPECT_EQ(dump(), before);
}

TEST_F(ImportApply, NewPeopleTakeTheLowestPositionsNobodyHoldsOrAwaits) {
  person(1, "甲");
  person(2, "乙");
  // Position 4 has a clear still pending and position 6 one already verified, so they differ only
  // in state. Person 2 is queued for deletion but still stored.
  ASSERT_TRUE(db.exec("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(2,'t',0);"
                      "INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(40,4,'10.0.0.1:4001@1','pending'),"
                      "(60,6,'10.0.0.1:4001@1','verified')"));
  // 丙 comes first yet gets 5 and not 3, because the later row 丁 names 3. The free positions are
  // then handed out in file order: 戊 gets 6, whose clear is done, and 己 gets 7.
  const std::string msg = applied("user_no,name\n,丙\n3,丁\n,戊\n,己\n");
  EXPECT_TRUE(msg.starts_with("已匯入 4 位、更新 0 位、略過 0 位。")) << msg;
  // 3 is named by the table, 4 still has to be cleared from a card machine.
  EXPECT_EQ(text("SELECT user_no,name FROM users WHERE user_no>2 ORDER BY user_no"), "3 丁 |5 丙 |6 戊 |7 己 |");
  // Each placed person also needs a live identity row; a user without one would lower this count.
  EXPECT_EQ(text("SELECT COUNT(*) FROM person_identity WHERE user_no IN (3,5,6,7) AND retired_at IS NULL"), "4 |");
}

TEST_F(ImportApply, OnlyUpdateWithClearDeletesSlotOnlyRowsAndClearsBlankCells) {
  // The milliseconds are deliberately not a round second. The deletion token keeps them
  // (1767225600123), while due_at is in whole seconds (1767225600), so a mix-up of units would
  // show below.
  platform::set_wall_clock_for_tests([] { return platform::WallTime(std::chrono::milliseconds(1767225600123)); });
  person(1, "甲", "E1");
  person(2, "乙", "E2");
  const std::string table = "user_no,name,emp_id,alias\n1\n2,乙,,\n";
  // None of these combinations has both update mode and fill=clear, so none may queue a deletion
  // or blank a cell. They have to run before the clearing apply below, which changes the stored
  // rows for good.
  for (const char* query : {"mode=update&fill=keep", "mode=skip&fill=clear", "mode=update&fill=empty"}) {
    const std::string msg = applied(table, query);
    EXPECT_EQ(msg.find("已排入刪除"), std::string::npos) << query;
    EXPECT_EQ(text("SELECT COUNT(*) FROM pending_user_deletes"), "0 |") << query;
  }
  EXPECT_EQ(text("SELECT emp_id,alias FROM users WHERE user_no=2"), "E2 乙 |");

  const std::string msg = applied(table, "mode=update&fill=clear");
  EXPECT_NE(msg.find("整列只有用戶位置的 1 位已排入刪除（幾秒內完成，下次同步卡機時移除）。"), std::string::npos) << msg;
  // The slot-only row counts as neither updated nor skipped; it is reported in its own sentence.
  EXPECT_TRUE(msg.starts_with("已匯入 0 位、更新 1 位、略過 0 位。")) << msg;
  EXPECT_EQ(text("SELECT user_no,token,due_at,actor_id,actor FROM pending_user_deletes"),
            "1 import-1767225600123 1767225600 7 人員匯入 |");
  // The deletion is just queued, so 甲 is still stored with every value. 乙 has lost both employee
  // number and alias, and the three blanks before the bar show that they are empty texts and not
  // NULL.
  EXPECT_EQ(text("SELECT name,emp_id,alias FROM users ORDER BY user_no"), "甲 E1 甲 |乙   |");
}

// The row for 2 claims E1 while 1 holds it and is not in the table. The holder must lose the
// number in the same apply, or two people would end up with E1.
TEST_F(ImportApply, AnEmployeeNumberMovesFromItsHolderToTheRowInOneStep) {
  person(1, "甲", "E1");
  person(2, "乙");
  const std::string msg = applied("user_no,name,emp_id\n2,乙,E1\n");
  EXPECT_NE(msg.find("1 筆工號／卡號以匯入檔為主，已從原持有人移除。"), std::string::npos) << msg;
  EXPECT_EQ(text("SELECT user_no,emp_id FROM users ORDER BY user_no"), "1  |2 E1 |");
}

TEST_F(ImportApply, WhatARowCarriesBesidesThePerson) {
  // Today is fixed at 9 March 2026, so the start date used below lies in the past and the end date
  // in the future, whenever the test runs.
  platform::set_wall_clock_for_tests([] { return platform::from_local({.year = 2026, .month = 3, .day = 9, .hour = 10}); });
  person(1, "甲");
  // Gives person 1 values the tables do not mention, here the email and zone 2, so that a write
  // which replaces a whole row instead of the given cells is noticed.
  ASSERT_TRUE(db.exec("INSERT INTO legacy_user_profiles(user_no,phone,email) VALUES(1,'02','a@example.com');"
                      "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,2,1)"));
  struct Case {
    const char* what;
    std::string csv;
    std::string query, expected;
  } cases[] = {
      {"a phone alone keeps the rest of the profile", "user_no,name,phone\n1,甲,0912\n",
       "SELECT phone,email FROM legacy_user_profiles WHERE user_no=1", "0912 a@example.com |"},
      {"an end date writes one history row", "user_no,name,employment_end\n1,甲,2026-03-31\n",
       "SELECT COUNT(*) FROM employment_history WHERE user_no=1", "1 |"},
      {"the same end date again writes none", "user_no,name,employment_end\n1,甲,2026-03-31\n",
       "SELECT COUNT(*) FROM employment_history WHERE user_no=1", "1 |"},
      {"inactive sets the access mode to 0", "user_no,name,employment_status,employment_end\n1,甲,inactive,2026-03-31\n",
       "SELECT mode,zone FROM user_access WHERE user_no=1", "0 2 |"},
      {"a new department is made and assigned from the start date", "name,department,employment_start\n乙,新部門,2026-02-01\n",
       "SELECT d.name,a.effective_from FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id JOIN users u "
       "ON u.user_no=p.user_no JOIN hr_departments d ON d.id=a.department_id WHERE u.name='乙'",
       "新部門 2026-02-01 |"},
      {"two people of the older client's group 12 share one door group", "name,door_group,access_mode\n丙,12,1\n丁,12,1\n",
       "SELECT g.name,COUNT(*) FROM user_access a JOIN users u ON u.user_no=a.user_no JOIN access_groups g ON g.id=a.group_id "
       "WHERE u.name IN ('丙','丁') GROUP BY g.id",
       "701 門組 012 2 |"},
  };
  // The cases run in order on one database and build on each other: the repeated end date finds
  // one history row only because the case before it wrote that row. Moving a case can change what
  // the next one expects.
  for (const Case& c : cases) {
    applied(c.csv);
    EXPECT_EQ(text(c.query), c.expected) << c.what;
  }
}

TEST_F(ImportApply, AFailureMidwayLeavesTheDatabaseAsBeforeButForTheFirstBackup) {
  person(1, "甲");
  std::string csv = "name,door_group,access_mode\n";
  // These 2999 valid people come before the bad row, so the apply has a lot of written work to
  // undo when it reaches the last line.
  for (int i = 1; i < 3000; ++i) csv += fmt::format("人員{},,\n", i);
  // Group 300 is above 255. The check does not refuse it, as the answer carries this message
  // instead of kCheckFailed; the refusal comes while writing.
  csv += "最後,300,1\n";
  const auto before = dump();
  const auto reply = apply(csv);
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"701 門組 300 超出 1～255"})");
  EXPECT_EQ(dump(), before);
  // The first backup is made outside the transaction, so undoing the import leaves it in place. No
  // import_after row may exist, as there is no finished import to capture.
  EXPECT_EQ(text("SELECT id,label,kind FROM migration_backups"), "1 人員匯入前 import_before |");
}

TEST_F(ImportApply, BothBackupsAreVerifiedAndCatalogued) {
  person(1, "甲");
  const std::string msg = applied("name\n乙\n");
  EXPECT_NE(msg.find(" 安全備份已完成並驗證：匯入前 #1、匯入完成 #2。"), std::string::npos) << msg;
  const auto rows = db.query_rows("SELECT label,kind,path,sha256,size_bytes FROM migration_backups ORDER BY id").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].s, "import_before");
  EXPECT_EQ(rows[1][1].s, "import_after");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& path = rows[i][2].s;
    const auto verified = backup_restore::verify_backup_file(path);
    // The streamed error text is evaluated only when the expectation fails, so reading error()
    // does not touch a successful result.
    EXPECT_TRUE(verified) << verified.error().text;
    const auto digest = backup_restore::backup_file_digest(path).value();
    EXPECT_EQ(digest.first, rows[i][3].s);
    EXPECT_EQ(digest.second, rows[i][4].i);
    // Opened read-only, so that counting does not alter the backup. One person in the first file
    // and two in the second show that the copies were taken on either side of the import and are
    // not the same state twice.
    auto copy = db::Db::open_raw(path, db::open_flags_read_only(), 1000).value();
    EXPECT_EQ(copy.query_int("SELECT COUNT(*) FROM users").value().value_or(-1), i == 0 ? 1 : 2) << rows[i][0].s;
  }
}

TEST_F(ImportApply, AFailedSecondBackupStillAnswersTheCommittedImport) {
  // With the clock standing still both backups take the same time in their names; a folder where
  // the second one must land makes its last step fail.
  const platform::WallTime frozen{std::chrono::microseconds(1767225600123456)};
  // The lambda keeps its own copy of the time, because the clock stays installed until TearDown,
  // when this function's locals are gone.
  platform::set_wall_clock_for_tests([frozen] { return frozen; });
  const auto folder = t.dir().path() / "backups" / "migration";
  // The name is built from the frozen microseconds and the backup kind. The inner folder keeps the
  // blocking folder from being empty, so a plain remove could not clear it out of the way either.
  std::filesystem::create_directories(folder / "migration-1767225600123456-import_after.sqlite" / "taken");
  // applied() also expects status 200 and ok true: the people are committed by now, and an error
  // answer would invite a second import of the same table. The failure is told in the message
  // instead.
  const std::string msg = applied("name\n乙\n");
  EXPECT_NE(msg.find(" 人員匯入已成功提交；匯入前安全備份 #1 可用，但完成快照建立失敗：無法保存備份："), std::string::npos) << msg;
  EXPECT_TRUE(msg.ends_with("。請勿重複匯入，先檢查備份清單。")) << msg;
  EXPECT_EQ(text("SELECT name FROM users"), "乙 |");
  EXPECT_EQ(text("SELECT kind FROM migration_backups"), "import_before |");
}

TEST_F(ImportApply, RunsBesideEventCollectionAndAnotherApply) {
  std::atomic<bool> stop{false};
  std::atomic<int> inserted{0};
  std::string insert_error;
  // No ASSERT stands between starting this thread and joining it. An early return would destroy a
  // running std::thread, which ends the whole program.
  std::thread collector([&] {
    // The collector writes through its own connection, so it competes with the applies for the
    // database file as a separate writer would.
    auto own = schema::open_db(t.path());
    if (!own) {
      insert_error = own.error().display();
      return;
    }
    while (!stop) {
      auto s = own->run("INSERT INTO access_events(node,event_time,func_code,user_no) VALUES(1,datetime('now'),11,1)");
      if (!s) {
        insert_error = s.error().display();
        return;
      }
      ++inserted;
    }
  });
  // Two applies at once: each reads the register before it writes, so the second must see what
  // the first placed.
  std::string table = "name\n";
  // The rows have neither position nor employee number, so every one makes a new person, even when
  // the other apply brings the same name.
  for (int i = 0; i < 200; ++i) table += fmt::format("人員{}\n", i);
  testing_support::ApiReply replies[2];
  // Each thread fills its own element of replies, and both are read after the join. The fixture's
  // db is not used meanwhile; apply() needs just the path.
  std::thread second([&] { replies[1] = apply(table); });
  replies[0] = apply(table);
  second.join();
  // The collector must have written while the applies ran, not only after them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (inserted < 1 && insert_error.empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Has to come before the join, as the collector loops until it sees this flag or an insert
  // fails.
  stop = true;
  collector.join();
  EXPECT_EQ(insert_error, "");
  for (const auto& r : replies) EXPECT_EQ(r.status, "200 OK") << r.body;
  // Two tables of 200 must fill positions 1 to 400 without a gap. Had both applies read the
  // register before either wrote, they would both have chosen 1 to 200.
  EXPECT_EQ(text("SELECT COUNT(DISTINCT user_no),MIN(user_no),MAX(user_no) FROM users"), "400 1 400 |");
}

}  // namespace
