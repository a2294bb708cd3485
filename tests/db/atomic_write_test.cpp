/*
 * Exercises db::AtomicWrite both when it opens its own transaction and when the caller already
 * holds one. In both settings, leaving the scope without commit() must undo the guard's writes,
 * and the inner blocks exist to trigger that. The last test turns to cached statements, where
 * dropping the handle must end the read it had open.
 */
#include <gtest/gtest.h>

#include "db/atomic_write.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("CREATE TABLE t(x INTEGER)"));
  }
  std::int64_t rows() { return db.query_int("SELECT COUNT(*) FROM t")->value_or(-1); }
  // Members are destroyed in reverse order, so the connection closes before the temporary database
  // it uses goes away.
  TempDb t;
  db::Db db;
};

TEST_F(AtomicWriteTest, OwnTransactionCommitsOrRollsBackWhole) {
  {
    auto w = db::AtomicWrite::begin(db);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->owns_transaction());
    ASSERT_TRUE(db.run("INSERT INTO t VALUES(1)"));
  }
  // The guard above went out of scope uncommitted, so its row is gone and no transaction is left
  // open.
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(db.in_transaction());
  auto w = db::AtomicWrite::begin(db);
  ASSERT_TRUE(db.run("INSERT INTO t VALUES(1)"));
  ASSERT_TRUE(w->commit());
  EXPECT_EQ(rows(), 1);
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(AtomicWriteTest, InsideTheCallersTransactionOnlyItsOwnWritesAreUndone) {
  auto tx = db::Tx::immediate(db);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.run("INSERT INTO t VALUES(1)"));
  {
    auto w = db::AtomicWrite::begin(db);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->owns_transaction());
    ASSERT_TRUE(db.run("INSERT INTO t VALUES(2)"));
  }
  EXPECT_TRUE(db.in_transaction());
  {
    auto w = db::AtomicWrite::begin(db);
    ASSERT_TRUE(db.run("INSERT INTO t VALUES(3)"));
    ASSERT_TRUE(w->commit());
    EXPECT_TRUE(db.in_transaction());  // released into the caller's transaction, not committed
  }
  ASSERT_TRUE(tx->commit());
  // The sum shows which rows survived: 1 + 3 = 4. It would be 6 if the dropped guard had kept its
  // row.
  EXPECT_EQ(db.query_int("SELECT SUM(x) FROM t")->value_or(0), 4);
}

TEST_F(AtomicWriteTest, CachedStatementReleasesItsReadWhenDropped) {
  ASSERT_TRUE(db.run("INSERT INTO t VALUES(1),(2)"));
  {
    auto st = db.prepare_cached("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(st);
    ASSERT_EQ((*st)->step(), true);  // left in the middle of its rows
  }
  // Another connection writes; this one must see it, so no old read snapshot may linger.
  auto other = schema::open_db(t.path());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->run("INSERT INTO t VALUES(3)"));
  EXPECT_EQ(rows(), 3);
  auto again = db.prepare_cached("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(again);
  ASSERT_EQ((*again)->step(), true);
  // The cached statement starts over: it was dropped on row 1, and continuing from there would
  // give 2.
  EXPECT_EQ((*again)->int64(0), 1);
}

}  // namespace
