// Worker passes take their connection through a connector and drop it when done: the connection
// goes back to its pool by itself, and the next pass finds it as checked and fixed as a fresh
// open would leave it, with nothing of the last pass on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "db/connect.h"
#include "schema/open_pool.h"
#include "schema/upgrade_support.h"
#include "support/temp_dir.h"

namespace {

using namespace upgrade_test;
using testing_support::TempDb;

// Records what comes home, and closes it.
struct CountingHome : db::Home {
  std::vector<sqlite3*> back;
  void take_back(db::Db db) override { back.push_back(db.handle()); }
};

TEST(ConnectionHome, DroppingOrOverwritingAConnectionSendsItHomeOnce) {
  TempDb t;
  auto home = std::make_shared<CountingHome>();
  auto a = open(t.path());
  auto b = open(t.path());
  sqlite3* const ha = a.handle();
  sqlite3* const hb = b.handle();
  a.set_home(home);
  b.set_home(home);
  {
    db::Db moved = std::move(a);  // the home moves with the connection
    moved = std::move(b);         // the one overwritten goes home
    ASSERT_EQ(home->back, std::vector<sqlite3*>{ha});
  }
  EXPECT_EQ(home->back, (std::vector<sqlite3*>{ha, hb}));
}

struct WorkerPasses : ::testing::Test {
  TempDb t;
  std::shared_ptr<db::Pool> pool;
  db::Connect connect;

  void SetUp() override {
    { auto first = open(t.path()); }
    pool = schema::connection_pool(t.path());
    pool->clear();
    connect = schema::pooled_connector(t.path());
  }
  db::Db pass() {
    auto db = connect();
    EXPECT_TRUE(db) << db.error().display();
    return db ? std::move(*db) : db::Db();
  }
};

TEST_F(WorkerPasses, ADroppedConnectionIsTheNextPassesConnectionWithNothingLeftOnIt) {
  struct Case {
    const char* name;
    std::string_view leave;  // what the pass leaves on its connection when it drops it
    bool reused;
  };
  const Case cases[] = {
      {"nothing", "SELECT 1", true},
      {"temporary table", "CREATE TEMP TABLE scratch(x); INSERT INTO scratch VALUES(1)", true},
      {"open transaction", "BEGIN; INSERT INTO app_settings(key,value) VALUES('left_over','1')", false},
      {"foreign keys off", "PRAGMA foreign_keys=OFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool->clear();
    sqlite3* handle = nullptr;
    {
      db::Db db = pass();
      handle = db.handle();
      exec(db, c.leave);
    }
    EXPECT_EQ(pool->idle_count(), c.reused ? 1u : 0u);
    db::Db next = pass();
    EXPECT_EQ(next.handle() == handle, c.reused);
    EXPECT_FALSE(next.in_transaction());
    EXPECT_EQ(num(next, "SELECT COUNT(*) FROM temp.sqlite_master"), 0);
    EXPECT_EQ(num(next, "SELECT COUNT(*) FROM app_settings WHERE key='left_over'"), 0);
    EXPECT_EQ(num(next, "SELECT foreign_keys FROM pragma_foreign_keys"), 1);
  }
}

// A restore that puts another file under the name: the next pass reads the new file, with the
// every-open fixes applied to it as a fresh open would.
TEST_F(WorkerPasses, TheNextPassSeesAFileReplacedUnderItFixed) {
  { db::Db db = pass(); }
  ASSERT_EQ(pool->idle_count(), 1u);

  TempDb other;
  {
    auto o = open(other.path());
    exec(o, "INSERT INTO app_settings(key,value) VALUES('which_file','other')");
  }
  // Broken behind the open's back, as an older program or a hand edit could leave the file.
  exec(other.path(), "DELETE FROM access_groups WHERE builtin='all'; PRAGMA wal_checkpoint(TRUNCATE)");
  std::filesystem::rename(other.path(), t.path());
  for (const auto* wal : {"-wal", "-shm"}) std::filesystem::remove(t.path() + wal);

  db::Db next = pass();
  EXPECT_EQ(text(next, "SELECT value FROM app_settings WHERE key='which_file'"), "other");
  EXPECT_EQ(num(next, "SELECT COUNT(*) FROM access_groups WHERE builtin='all'"), 1);
}

}  // namespace
