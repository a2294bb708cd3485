#include <gtest/gtest.h>

#include <fmt/format.h>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;

TEST(StatementCache, StaysBoundedAndAFullCacheStillAnswersAndReleasesItsReads) {
  TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(db->exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES(1),(2)"));
  const std::size_t kept_before = db->cached_statement_count();
  const std::size_t texts = db::Db::kMaxCachedStatements * 3;
  for (std::size_t i = 0; i < texts; ++i) {
    const std::string sql = fmt::format("SELECT x+{} FROM t ORDER BY x", i);
    // Asked twice: a kept statement and one past the bound answer alike.
    for (int twice = 0; twice < 2; ++twice) {
      auto st = db->prepare_cached(sql);
      ASSERT_TRUE(st) << st.error().display();
      ASSERT_EQ((*st)->step(), true);
      EXPECT_EQ((*st)->int64(0), static_cast<std::int64_t>(i + 1)) << sql;
    }  // dropped in the middle of its rows
  }
  EXPECT_LE(db->cached_statement_count(), db::Db::kMaxCachedStatements);
  EXPECT_GE(db->cached_statement_count(), kept_before);

  // No lease, kept or not, left a read open: another connection's write is seen at once.
  auto other = schema::open_db(t.path());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->run("INSERT INTO t VALUES(3)"));
  EXPECT_FALSE(db->in_transaction());
  auto last = db->prepare_cached(fmt::format("SELECT COUNT(*)+{} FROM t", texts));
  ASSERT_TRUE(last);
  ASSERT_EQ((*last)->step(), true);
  EXPECT_EQ((*last)->int64(0), static_cast<std::int64_t>(texts + 3));
}

}  // namespace
