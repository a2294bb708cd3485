// Column additions that must be safe to repeat on every open.
#include <gtest/gtest.h>

#include "schema/open.h"
#include "schema/table_ops.h"
#include "support/temp_dir.h"

namespace {

db::Db memory_db() {
  // A ":memory:" database belongs to its one connection and ends with it, so no test sees tables
  // left by another.
  auto db = db::Db::open_raw(":memory:", db::open_flags_read_write_create(), 1000);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns a Db.
  EXPECT_TRUE(db);
  return std::move(*db);
}

TEST(TolerateDuplicateColumn, AbsorbsOnlyTheDuplicateColumnRefusal) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t(a INTEGER)"));
  struct Case {
    const char* sql;
    bool ok;
  };
  // The cases run in order on one connection, so the first really adds b to t before the next is
  // tried.
  const Case cases[] = {
      {"ALTER TABLE t ADD COLUMN b INTEGER", true},        // new column
      {"ALTER TABLE t ADD COLUMN a INTEGER", true},        // already there: absorbed
      {"ALTER TABLE missing ADD COLUMN a INTEGER", false},  // missing table passes through
      {"ALTER TABLE t ADD COLUMN", false},                  // syntax error passes through
  };
  for (const auto& c : cases) EXPECT_EQ(schema::tolerate_duplicate_column(db.run(c.sql)).has_value(), c.ok) << c.sql;

  // Each hand-made error differs from the absorbed one in one respect. Here the kind is Sqlite but
  // the message starts with a capital D, so the text match has to be case-sensitive.
  auto capitalised = schema::tolerate_duplicate_column(
      std::unexpected(db::Error{db::ErrorKind::Sqlite, 1, "Duplicate column name: a"}));
  EXPECT_FALSE(capitalised);
  // The text now matches and the kind does not, so the message alone is not enough to absorb an
  // error.
  auto other_kind = schema::tolerate_duplicate_column(std::unexpected(db::Error{db::ErrorKind::NoRows, 0, "duplicate column name: a"}));
  EXPECT_FALSE(other_kind);
}

TEST(AddColumnIfMissing, AddsOnceAndKeepsRows) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1);"));
  // The first pass adds the column and the second must succeed without touching it. SQLite accepts
  // a NOT NULL column in ADD COLUMN only with a non-null default, hence DEFAULT 1.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(schema::add_column_if_missing(db, "t", "flag", "INTEGER NOT NULL DEFAULT 1"));
  auto cols = schema::table_columns(db, "t");
  ASSERT_TRUE(cols);
  EXPECT_EQ(*cols, (std::vector<std::string>{"a", "flag"}));
  // The row was stored before the column existed, so the 1 can only come from the default; a NULL
  // would turn into 0 and fail.
  EXPECT_EQ(db.query_int("SELECT flag FROM t WHERE a=1")->value_or(0), 1);
  // The comparison is exact: a column differing only in case is a different name to the probe,
  // and SQLite's own refusal then comes back unchanged.
  EXPECT_FALSE(schema::add_column_if_missing(db, "t", "FLAG", "INTEGER"));
}

TEST(OpenDbColumnAdditions, FileLackingOnlyOneAccessColumnGetsItWithItsDefault) {
  testing_support::TempDb t;
  {
    auto db = schema::open_db(t.path());
    ASSERT_TRUE(db) << db.error().display();
    // The row goes in before the column is dropped, so the next open has to supply a value for a
    // row that already exists.
    ASSERT_TRUE(db->exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(5,1,0,1);"
                         "ALTER TABLE user_access DROP COLUMN card_fp_omit;"));
  }
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db) << db.error().display();
  auto cols = schema::table_columns(*db, "user_access");
  ASSERT_TRUE(cols);
  EXPECT_EQ(cols->back(), "card_fp_omit");
  // The fallback of -1 differs from the expected default of 1, so a missing row or a NULL cannot
  // pass.
  EXPECT_EQ(db->query_int("SELECT card_fp_omit FROM user_access WHERE user_no=5")->value_or(-1), 1);
}

TEST(RebuildTable, KeepsRowsAndIdsOfTheSharedColumns) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, gone TEXT);"
                      "INSERT INTO t VALUES(7,'x','drop'),(9,'y','drop');"));
  // The new definition shares id and a with the old table, leaves out gone and brings in added.
  // The index statement names t, so it must run when the rebuilt table bears that name.
  ASSERT_TRUE(schema::rebuild_table(db, "t", "id INTEGER PRIMARY KEY, a TEXT NOT NULL, added INTEGER NOT NULL DEFAULT 3",
                                "CREATE INDEX IF NOT EXISTS t_a ON t(a);"));
  auto rows = db.query_rows("SELECT id, a, added FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0][0].i, 7);
  EXPECT_EQ((*rows)[1][1].s, "y");
  // Row 9 had no value for added, so it takes the new column's default of 3.
  EXPECT_EQ((*rows)[1][2].i, 3);
  EXPECT_TRUE(db.query_text("SELECT name FROM sqlite_master WHERE name='t_a'")->has_value());
  // The name t_new must be free again afterwards.
  EXPECT_FALSE(db.query_text("SELECT name FROM sqlite_master WHERE name='t_new'")->has_value());
}

}  // namespace
