// Writers of one file in this process wait in line for their turn instead of sleeping in SQLite's
// busy handler; a turn is never kept by a connection that is done, and never waited for by the
// thread that holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/atomic_write.h"
#include "db/connect.h"
#include "db/write_turn.h"
#include "schema/open_pool.h"
#include "schema/upgrade_support.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::TempDb;

TEST(WriteTurn, AWaiterThatGaveUpIsSkippedAndTheHolderNeverWaitsForItself) {
  db::WriteTurn turn;
  ASSERT_TRUE(turn.take(10s));

  const auto start = Clock::now();
  EXPECT_FALSE(turn.take(10s));  // the same thread: no wait for its own turn
  EXPECT_LT(Clock::now() - start, 5s);

  bool late_got_it = false;
  std::thread([&] { EXPECT_FALSE(turn.take(20ms)); }).join();  // gives up while the turn is held
  std::thread late([&] { late_got_it = turn.take(30s); });
  turn.give_back();
  late.join();
  EXPECT_TRUE(late_got_it);  // the ticket given up does not stand in the line
}

struct PooledWriters : ::testing::Test {
  TempDb t;
  db::Connect connect;
  void SetUp() override {
    { auto first = upgrade_test::open(t.path()); }
    schema::connection_pool(t.path())->clear();
    connect = schema::pooled_connector(t.path());
  }
  std::int64_t settings_rows() {
    auto db = connect();
    auto n = db->query_int("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'w%'");
    return n && *n ? **n : -1;
  }
};

// Autocommit writes and immediate transactions from many threads all commit, each once.
TEST_F(PooledWriters, ManyThreadsWritingTogetherAllCommit) {
  constexpr int kThreads = 8, kUnits = 25;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < kUnits; ++i) {
        auto db = connect();
        if (!db) {
          ++failed;
          continue;
        }
        const std::string key = "w" + std::to_string(k) + "_" + std::to_string(i);
        if (!db->run("INSERT INTO app_settings(key,value) VALUES(?1,'a')", key)) ++failed;
        auto tx = db::Tx::immediate(*db);
        if (!tx || !db->run("INSERT INTO app_settings(key,value) VALUES(?1,'b')", key + "t") || !tx->commit())
          ++failed;
        auto group = db::AtomicWrite::begin(*db);
        if (!group || !db->holds_write_turn() ||
            !db->run("INSERT INTO app_settings(key,value) VALUES(?1,'c')", key + "g") || !group->commit())
          ++failed;
        if (db->holds_write_turn()) ++failed;  // nothing open any more: the turn went on
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(settings_rows(), 3 * kThreads * kUnits);
}

// A connection dropped in the middle of a write transaction is closed by the pool (its write is
// rolled back); the next writer does not wait for a turn that nobody will give back.
TEST_F(PooledWriters, AConnectionDroppedMidWriteLeavesTheTurnFree) {
  std::thread([&] {
    auto db = connect();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("BEGIN"));
    ASSERT_TRUE(db->run("INSERT INTO app_settings(key,value) VALUES('w_left','x')"));
    EXPECT_TRUE(db->holds_write_turn());
  }).join();

  const auto start = Clock::now();
  std::thread([&] {
    auto db = connect();
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->run("INSERT INTO app_settings(key,value) VALUES('w_next','y')"));
  }).join();
  EXPECT_LT(Clock::now() - start, 5s);  // the busy timeout (and the longest wait for a turn) is 10 s
  EXPECT_EQ(settings_rows(), 1);
}

// Holds the write turn and SQLite's write lock on a pooled connection of its own thread until
// told to let go.
struct TurnHolder {
  std::atomic<bool> holding{false}, let_go{false};
  std::thread th;
  explicit TurnHolder(db::Connect& connect) {
    th = std::thread([&] {
      auto db = connect();
      ASSERT_TRUE(db);
      auto tx = db::Tx::immediate(*db);
      ASSERT_TRUE(tx);
      ASSERT_TRUE(db->run("INSERT INTO app_settings(key,value) VALUES('w_holder','h')"));
      holding = true;
      while (!let_go) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(tx->commit());
    });
    while (!holding) std::this_thread::sleep_for(1ms);
  }
  ~TurnHolder() {
    let_go = true;
    th.join();
  }
};

// A writer that finds the turn taken for longer than its busy timeout fails as busy, after about
// that timeout: the wait in line and the wait for SQLite's lock together are no longer.
TEST_F(PooledWriters, AWriterThatGivesUpWaitsNoLongerThanItsBusyTimeout) {
  TurnHolder holder(connect);
  auto db = connect();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA busy_timeout=400"));
  const auto start = Clock::now();
  auto r = db->run("INSERT INTO app_settings(key,value) VALUES('w_late','x')");
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code & 0xFF, 5);  // SQLITE_BUSY
  EXPECT_GE(waited, 350ms);
  EXPECT_LT(waited, 750ms);  // twice the timeout when the line's wait came on top
  EXPECT_EQ(db->query_int("PRAGMA busy_timeout")->value_or(0), 400);  // the timeout itself is unchanged
}

// A thread that holds the turn on one connection and writes on a second one does not wait for
// itself in line; the second write meets SQLite's lock as it would without the line, and the first
// connection's transaction still commits.
TEST_F(PooledWriters, AThreadHoldingTheTurnWritingOnASecondConnectionDoesNotWaitForItself) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(second->exec("PRAGMA busy_timeout=300"));
  auto tx = db::Tx::immediate(*first);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(first->holds_write_turn());
  const auto start = Clock::now();
  EXPECT_FALSE(second->run("INSERT INTO app_settings(key,value) VALUES('w_second','x')"));
  EXPECT_LT(Clock::now() - start, 550ms);
  EXPECT_FALSE(second->holds_write_turn());
  ASSERT_TRUE(first->run("INSERT INTO app_settings(key,value) VALUES('w_first','x')"));
  EXPECT_TRUE(tx->commit());
  EXPECT_FALSE(first->holds_write_turn());
  EXPECT_TRUE(second->run("INSERT INTO app_settings(key,value) VALUES('w_second','x')"));
  EXPECT_EQ(settings_rows(), 2);
}

// Writers outside the line (another program on the same file) still meet SQLite's lock both ways.
TEST_F(PooledWriters, AWriterOutsideTheLineStillMeetsSQLitesLock) {
  auto other = db::Db::open_raw(t.path(), db::open_flags_read_write(), 200);
  ASSERT_TRUE(other);
  {
    TurnHolder holder(connect);
    EXPECT_FALSE(other->run("INSERT INTO app_settings(key,value) VALUES('w_other','x')"));
  }

  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  std::atomic<bool> done{false};
  std::thread pooled([&] {
    auto db = connect();
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->run("INSERT INTO app_settings(key,value) VALUES('w_pooled','x')"));
    done = true;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(done.load());  // waits for the other program's lock
  ASSERT_TRUE(other->run("INSERT INTO app_settings(key,value) VALUES('w_other','x')"));
  ASSERT_TRUE(other->exec("COMMIT"));
  pooled.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(settings_rows(), 3);  // the holder's, the other program's, the pooled writer's
}

}  // namespace
