// The connection pool of the one database: a connection taken from it is as checked and fixed as
// a fresh open would leave it, and carries nothing of its previous user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "platform/clock.h"
#include "schema/open_pool.h"
#include "schema/upgrade_support.h"
#include "support/file_rights.h"
#include "support/temp_dir.h"

namespace {

using namespace upgrade_test;
using testing_support::TempDb;

struct Pooled : ::testing::Test {
  TempDb t;
  std::shared_ptr<db::Pool> pool;

  void SetUp() override {
    { auto first = open(t.path()); }
    pool = schema::connection_pool(t.path());
    pool->clear();
  }
  db::Db take() {
    auto db = pool->checkout();
    EXPECT_TRUE(db) << db.error().display();
    return db ? std::move(*db) : db::Db();
  }
};

TEST_F(Pooled, AConnectionGivenBackIsHandedOutAgain) {
  auto a = take();
  const auto* handle = a.handle();
  pool->give_back(std::move(a));
  EXPECT_EQ(pool->idle_count(), 1u);
  auto b = take();
  EXPECT_EQ(b.handle(), handle);
  EXPECT_EQ(pool->idle_count(), 0u);
}

// An idle connection lets go of the pages it keeps when asked, and reads on as before.
TEST_F(Pooled, AnIdleConnectionLetsGoOfItsPagesWhenAsked) {
  const auto cached = [](sqlite3* h) {
    int now = 0, highest = 0;
    EXPECT_EQ(sqlite3_db_status(h, SQLITE_DBSTATUS_CACHE_USED, &now, &highest, 0), SQLITE_OK);
    return now;
  };
  {
    auto writer = take();
    ASSERT_TRUE(writer.run("CREATE TABLE pages(x BLOB)"));
    ASSERT_TRUE(writer.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
                           "INSERT INTO pages SELECT randomblob(1000) FROM n"));
  }
  auto a = take();  // opened afresh for the changed schema
  ASSERT_EQ(a.query_int("SELECT SUM(LENGTH(x)) FROM pages").value_or(std::nullopt), 1000000);
  sqlite3* const handle = a.handle();
  pool->give_back(std::move(a));
  const int before = cached(handle);
  ASSERT_GT(before, 500000);
  pool->release_memory();
  EXPECT_LT(cached(handle), before / 10);
  auto again = take();
  EXPECT_EQ(again.handle(), handle);
  EXPECT_EQ(again.query_int("SELECT COUNT(*) FROM pages").value_or(std::nullopt), 1000);
}

// The program started while the file could not be written: SQLite gave a read-only connection
// without a word. It is never kept, so once the file can be written the next unit writes.
TEST_F(Pooled, AConnectionThatCannotWriteIsReplacedOnceTheFileCanBeWrittenAgain) {
  auto write = [](db::Db& db) { return db.exec("INSERT OR REPLACE INTO app_settings(key,value) VALUES('probe','1')"); };
  testing_support::set_database_writable(t.path(), false);
  testing_support::without_permission_override([&] {
    auto db = take();
    EXPECT_TRUE(db.read_only());
    EXPECT_FALSE(write(db));
    pool->give_back(std::move(db));
    EXPECT_EQ(pool->idle_count(), 0u);
  });
  testing_support::set_database_writable(t.path(), true);
  testing_support::without_permission_override([&] {
    auto db = take();
    EXPECT_FALSE(db.read_only());
    EXPECT_TRUE(write(db));
    pool->give_back(std::move(db));
    EXPECT_EQ(pool->idle_count(), 1u);
    // Unwritable again: the kept connection is not handed out while the file cannot be written.
    testing_support::set_database_writable(t.path(), false);
    auto again = take();
    EXPECT_TRUE(again.read_only());
    EXPECT_EQ(pool->idle_count(), 0u);
  });
  testing_support::set_database_writable(t.path(), true);
}

// A connection that opened its log in the moment the log could not be written keeps it read-only
// after the log is writable again, while SQLite still calls the connection writable. Its first
// refused write marks it, and it is closed instead of kept.
TEST_F(Pooled, AConnectionWhoseLogWasOpenedReadOnlyIsClosedAfterARefusedWrite) {
  auto write = [](db::Db& db) { return db.exec("INSERT OR REPLACE INTO app_settings(key,value) VALUES('probe','1')"); };
  auto keeper = open(t.path());  // holds the log on disk
  ASSERT_TRUE(write(keeper));
  const std::string log = t.path() + "-wal";
  ASSERT_TRUE(std::filesystem::exists(log));
  ::chmod(log.c_str(), 0444);
  db::PoolHooks hooks;
  hooks.open = [&](db::PoolStamp&) -> db::Result<db::Db> {
    auto db = db::Db::open_raw(t.path(), db::open_flags_read_write(), 1000);
    if (db) (void)db->query_rows("SELECT COUNT(*) FROM app_settings");  // opens the log
    ::chmod(log.c_str(), 0644);  // and the log turns writable right after
    return db;
  };
  hooks.check = [](db::Db& db, db::PoolStamp&, bool) -> db::Result<db::Reuse> {
    return db.read_only() ? db::Reuse::reopen : db::Reuse::ready;
  };
  auto racing = std::make_shared<db::Pool>(hooks, 4);
  testing_support::without_permission_override([&] {
    auto db = racing->checkout();
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->read_only());
    auto refused = write(*db);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code & 0xFF, 8) << refused.error().display();  // SQLITE_READONLY
    EXPECT_TRUE(db->read_only());
    racing->give_back(std::move(*db));
    EXPECT_EQ(racing->idle_count(), 0u);
    auto next = racing->checkout();
    ASSERT_TRUE(next);
    EXPECT_TRUE(write(*next));
    racing->give_back(std::move(*next));
    EXPECT_EQ(racing->idle_count(), 1u);
  });
}

// The program started while the file's shared memory could not be written (a killed run left it,
// then made read-only): SQLite maps it read-only for the first connection, and for every
// connection opened while that one lives, even once it can be written again. None of them is
// kept, so the first connection opened after they are all closed writes.
TEST_F(Pooled, NoConnectionThatMayShareAReadOnlySharedMemoryIsKept) {
  auto write = [](db::Db& db) { return db.exec("INSERT OR REPLACE INTO app_settings(key,value) VALUES('probe','1')"); };
  {
    // The log and the shared memory stay on disk after the last close, as after a kill.
    auto last = open(t.path());
    ASSERT_TRUE(write(last));
    int persist = 1;
    ASSERT_EQ(sqlite3_file_control(last.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
  }
  const std::string shm = t.path() + "-shm";
  ASSERT_TRUE(std::filesystem::exists(shm));
  ::chmod(shm.c_str(), 0444);
  testing_support::without_permission_override([&] {
    auto first = take();  // a console read
    EXPECT_TRUE(first.query_int("SELECT COUNT(*) FROM app_settings"));
    ::chmod(shm.c_str(), 0644);
    auto second = take();  // opened while the first still maps it read-only
    EXPECT_TRUE(second.query_int("SELECT COUNT(*) FROM app_settings"));
    second = db::Db();
    first = db::Db();
    EXPECT_EQ(pool->idle_count(), 0u);
    auto after = take();
    EXPECT_TRUE(write(after));
    after = db::Db();
    EXPECT_EQ(pool->idle_count(), 1u);
    auto kept = take();
    EXPECT_TRUE(write(kept));
  });
}

// What a unit of work may leave behind on its connection; none of it reaches the next user.
TEST_F(Pooled, NothingOfThePreviousUserIsCarriedOver) {
  struct Case {
    const char* name;
    std::string_view leave;  // run on the connection before it is given back
    bool reused;             // whether the same connection may come back
  };
  const Case cases[] = {
      {"open transaction", "BEGIN; INSERT INTO app_settings(key,value) VALUES('left_over','1')", false},
      {"temporary table", "CREATE TEMP TABLE scratch(x); INSERT INTO scratch VALUES(1)", true},
      {"temporary view and trigger",
       "CREATE TEMP VIEW scratch_v AS SELECT 1; CREATE TEMP TRIGGER scratch_t AFTER INSERT ON app_settings "
       "BEGIN SELECT 1; END",
       true},
      {"foreign keys off", "PRAGMA foreign_keys=OFF", false},
      {"busy timeout changed", "PRAGMA busy_timeout=5", false},
      {"read only", "PRAGMA query_only=ON", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool->clear();
    auto db = take();
    const auto* handle = db.handle();
    exec(db, c.leave);
    pool->give_back(std::move(db));
    auto next = take();
    EXPECT_EQ(next.handle() == handle, c.reused);
    EXPECT_FALSE(next.in_transaction());
    EXPECT_EQ(num(next, "SELECT COUNT(*) FROM temp.sqlite_master"), 0);
    EXPECT_EQ(num(next, "SELECT COUNT(*) FROM app_settings WHERE key='left_over'"), 0);
    EXPECT_EQ(rows(next, "SELECT * FROM pragma_foreign_keys, pragma_busy_timeout, pragma_query_only, pragma_synchronous"),
              "1|10000|0|2");
    pool->give_back(std::move(next));
  }
}

// Each every-open fix, broken after the connection was opened: by another connection, or by the
// pooled connection's own user. The next checkout finds it repaired, on the same connection.
TEST_F(Pooled, EveryOpenFixesApplyBeforeTheNextUserReads) {
  struct Case {
    const char* name;
    std::string_view breaks;
    std::string_view check;
    std::string_view expected;
  };
  const Case cases[] = {
      {"built-in access group", "DELETE FROM access_groups WHERE builtin='all'",
       "SELECT COUNT(*) FROM access_groups WHERE builtin='all'", "1"},
      {"machine snapshots",
       "INSERT INTO configured_devices(device_key,address,node,name) VALUES('tcp:10.0.0.5:1621#9','10.0.0.5:1621',9,'大門');"
       "INSERT INTO access_events(id,node,event_time,func_code,user_no,source_device,device_name_snapshot,"
       "device_node_snapshot) VALUES(1,9,'2024-01-01 08:00:00',11,1,'tcp:10.0.0.5:1621#9','',NULL)",
       "SELECT device_name_snapshot||'|'||device_node_snapshot FROM access_events WHERE id=1", "大門|9"},
      {"power saver names",
       "INSERT INTO access_events(id,node,event_time,func_code,event_name,user_no,device_name_snapshot) VALUES"
       "(2,1,'t2',49,'節電器｜插拔卡',1,'a');"
       "INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,event_id) VALUES"
       "('d',1,x'00112233445566778899AABBCCDDEEFF0100',1,2)",
       "SELECT event_name FROM access_events WHERE id=2", "節電器｜啟動"},
      {"setup wizard state", "DELETE FROM app_settings WHERE key='setup_wizard_state_v1'",
       "SELECT COUNT(*) FROM app_settings WHERE key='setup_wizard_state_v1'", "1"},
      {"person identities", "INSERT INTO users(user_no,name) VALUES(3,'丙')",
       "SELECT COUNT(*) FROM person_identity WHERE user_no=3 AND retired_at IS NULL", "1"},
      {"workbench revision", "DELETE FROM app_settings WHERE key='attendance_workbench_revision'",
       "SELECT COUNT(*) FROM app_settings WHERE key='attendance_workbench_revision'", "1"},
      {"bonus withholding",
       "INSERT INTO users(user_no,name) VALUES(5,'甲');"
       "INSERT INTO payroll_items(id,month,user_no,kind,label,amount,created_by,withholding_method) VALUES"
       "(1,'2024-05',5,'bonus','年終',50000,1,'monthly_table')",
       "SELECT withholding_method FROM payroll_items", "nonmonthly_5"},
      {"attendance settings", "DELETE FROM app_settings WHERE key='attendance_leave_day_minutes'",
       "SELECT value FROM app_settings WHERE key='attendance_leave_day_minutes'", "480"},
      {"account people binding",
       "INSERT INTO person_identity(id,user_no) VALUES(10,15);INSERT INTO users(user_no,name) VALUES(15,'甲');"
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(11,'jia','x','viewer');"
       "INSERT INTO auth_account_people(account_id,user_no) VALUES(11,15);UPDATE auth_account_people SET person_id=NULL",
       "SELECT person_id FROM auth_account_people WHERE account_id=11", "10"},
      {"employment end date",
       "INSERT INTO users(user_no,name,employment_status,employment_end) VALUES(31,'離職','leave_pending','2000-01-01')",
       "SELECT employment_status FROM users WHERE user_no=31", "inactive"},
      {"offboarding",
       "INSERT INTO users(user_no,name) VALUES(21,'甲'),(22,'乙');"
       "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(21,'boss','x','admin'),(22,'deputy','x','viewer');"
       "INSERT INTO auth_account_groups SELECT 21,id FROM auth_groups WHERE builtin='system';"
       "INSERT INTO auth_account_people(account_id,user_no) VALUES(21,21),(22,22);"
       "UPDATE users SET employment_status='inactive' WHERE user_no=22",
       "SELECT enabled||'|'||disabled_reason FROM auth_accounts WHERE id=22", "0|offboarding"},
  };
  // One file for each way of breaking; the cases touch rows of their own.
  for (bool by_own_user : {false, true}) {
    TempDb fresh;
    { auto first = open(fresh.path()); }
    auto p = schema::connection_pool(fresh.path());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (by_own_user ? ", by the pooled connection" : ", by another connection"));
      auto db = p->checkout();
      ASSERT_TRUE(db) << db.error().display();
      const auto* handle = db->handle();
      if (by_own_user) exec(*db, c.breaks);
      p->give_back(std::move(*db));
      if (!by_own_user) exec(fresh.path(), c.breaks);
      auto next = p->checkout();
      ASSERT_TRUE(next) << next.error().display();
      EXPECT_EQ(next->handle(), handle);
      EXPECT_EQ(text(*next, c.check), c.expected);
      p->give_back(std::move(*next));
    }
  }
}

// Units checking out while others commit all the time, as writers of a busy console do: each one
// breaks a fix (a person without an identity) through the pooled connection or another one, and
// its next connection finds that person fixed, whatever runs of the fixes go on meanwhile.
TEST_F(Pooled, FixesBrokenJustBeforeACheckoutAreRepairedUnderConcurrentCommits) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 12;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int w = 0; w < kThreads; ++w)
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        const int user_no = 1000 + w * 100 + r;
        const std::string breaks = "INSERT INTO users(user_no,name) VALUES(" + std::to_string(user_no) + ",'甲')";
        auto db = pool->checkout();
        if (!db) {
          failures[w] = db.error().display();
          return;
        }
        if (r % 2 == 0) exec(*db, breaks);
        pool->give_back(std::move(*db));
        if (r % 2 == 1) exec(t.path(), breaks);
        auto next = pool->checkout();
        if (!next) {
          failures[w] = next.error().display();
          return;
        }
        const auto found = num(*next, "SELECT COUNT(*) FROM person_identity WHERE user_no=" + std::to_string(user_no) +
                                          " AND retired_at IS NULL");
        pool->give_back(std::move(*next));
        if (found != 1) {
          failures[w] = "person " + std::to_string(user_no) + " without an identity";
          return;
        }
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST_F(Pooled, ADayPassingEndsEmploymentsDueThatDay) {
  const auto at = [](int day) {
    const auto t = platform::from_local({2030, 6, day, 9, 0, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
  };
  at(14);
  exec(t.path(),
       "INSERT INTO users(user_no,name,employment_status,employment_end) VALUES(1,'明天離職','leave_pending','2030-06-15')");
  auto db = take();
  EXPECT_EQ(text(db, "SELECT employment_status FROM users"), "leave_pending");
  pool->give_back(std::move(db));
  at(15);
  auto next = take();
  EXPECT_EQ(text(next, "SELECT employment_status FROM users"), "inactive");
  platform::set_wall_clock_for_tests({});
}

// A file replaced in place (a restore) or under its name, or a schema changed by another
// program: the connection runs the whole open again, or is replaced by one on the new file.
TEST_F(Pooled, AReplacedFileOrChangedSchemaIsOpenedAfresh) {
  auto a = take();
  auto b = take();
  pool->give_back(std::move(a));
  pool->give_back(std::move(b));
  EXPECT_EQ(pool->idle_count(), 2u);

  // Renamed over: every idle connection still reads the old file.
  TempDb other;
  {
    auto o = open(other.path());
    exec(o, "INSERT INTO app_settings(key,value) VALUES('which_file','other'); PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::filesystem::rename(other.path(), t.path());
  for (const auto* wal : {"-wal", "-shm"}) std::filesystem::remove(t.path() + wal);
  auto c = take();
  EXPECT_EQ(text(c, "SELECT value FROM app_settings WHERE key='which_file'"), "other");
  EXPECT_EQ(pool->idle_count(), 0u);
  pool->give_back(std::move(c));

  // A table dropped by another program: the whole open puts it back.
  exec(t.path(), "DROP TABLE clock_sync_runs");
  auto d = take();
  EXPECT_EQ(num(d, "SELECT COUNT(*) FROM sqlite_master WHERE name='clock_sync_runs'"), 1);
}

}  // namespace
