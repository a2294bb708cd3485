// A commit whose journal writes are gathered reads back whole on every connection, and what a
// batch gathered for a commit that did not happen never reaches the file.
#include "db/journal_batch.h"

#include <gtest/gtest.h>

#include <string>

#include <sqlite3.h>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;

db::Db open_wal(const std::string& path) {
  auto db = db::Db::open_raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0"));
  return std::move(*db);
}

std::string text_of(std::size_t size, char seed) {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

std::string stored(db::Db& db, std::int64_t id) {
  auto s = db.query_text("SELECT t FROM big WHERE id=?1", id);
  EXPECT_TRUE(s);
  return s && *s ? **s : std::string("(none)");
}

bool intact(db::Db& db) {
  auto r = db.query_text("PRAGMA integrity_check");
  return r && *r && **r == "ok";
}

TEST(JournalBatch, ALargeCommitReadsBackWholeOnAnotherConnectionAndAfterTheJournalIsCopied) {
  TempDb file;
  db::Db writer = open_wal(file.path());
  db::Db reader = open_wal(file.path());
  ASSERT_TRUE(writer.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, t TEXT NOT NULL)"));
  // Sizes that end on, just past and well past a gathered write, one long enough for the
  // journal to be synced meanwhile, and a page rewritten in place.
  const std::size_t sizes[] = {3 << 20, (1 << 20) + 1, 9 << 20, 12345};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string text = text_of(sizes[i], static_cast<char>(i));
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(writer.run("INSERT INTO big(id,t) VALUES(?1,?2)", static_cast<std::int64_t>(i + 1), text));
    ASSERT_TRUE(writer.run("UPDATE big SET t=?2 WHERE id=?1", static_cast<std::int64_t>(i + 1), text));
    {
      db::JournalBatch batch(writer);
      EXPECT_TRUE(batch.active());
      auto c = writer.exec("COMMIT");
      ASSERT_TRUE(c) << c.error().display();
      ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(PASSIVE)"));  // copied while the batch is on
    }
    EXPECT_EQ(stored(reader, static_cast<std::int64_t>(i + 1)), text);
  }
  ASSERT_TRUE(reader.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  db::Db fresh = open_wal(file.path());
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    EXPECT_EQ(stored(fresh, static_cast<std::int64_t>(i + 1)), text_of(sizes[i], static_cast<char>(i)));
  EXPECT_TRUE(intact(fresh));
}

TEST(JournalBatch, ATransactionRolledBackUnderABatchLeavesNothingOfItForTheNextCommits) {
  TempDb file;
  db::Db first = open_wal(file.path());
  db::Db second = open_wal(file.path());
  ASSERT_TRUE(first.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, t TEXT NOT NULL)"));
  // A small cache makes the transaction write its pages to the journal before its end.
  ASSERT_TRUE(first.exec("PRAGMA cache_size=20"));
  {
    ASSERT_TRUE(first.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(first.run("INSERT INTO big(id,t) VALUES(1,?1)", text_of(2 << 20, 1)));
    db::JournalBatch batch(first);
    ASSERT_TRUE(first.run("INSERT INTO big(id,t) VALUES(2,?1)", text_of(2 << 20, 2)));
    ASSERT_TRUE(first.exec("ROLLBACK"));
  }
  const std::string kept = text_of(3 << 20, 3);
  ASSERT_TRUE(second.run("INSERT INTO big(id,t) VALUES(3,?1)", kept));
  ASSERT_TRUE(first.run("INSERT INTO big(id,t) VALUES(4,'x')"));
  EXPECT_EQ(stored(first, 3), kept);
  EXPECT_EQ(stored(second, 1), "(none)");
  ASSERT_TRUE(second.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  db::Db fresh = open_wal(file.path());
  EXPECT_EQ(stored(fresh, 3), kept);
  EXPECT_EQ(stored(fresh, 4), "x");
  EXPECT_TRUE(intact(fresh));
}

TEST(JournalBatch, ABatchWhoseJournalSQLiteClosedEndsWithoutTouchingIt) {
  TempDb file;
  db::Db db = open_wal(file.path());
  ASSERT_TRUE(db.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, t TEXT NOT NULL)"));
  {
    db::JournalBatch batch(db);
    EXPECT_TRUE(batch.active());
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=DELETE"));  // closes the journal the batch was on
  }
  ASSERT_TRUE(db.run("INSERT INTO big(id,t) VALUES(1,'after')"));
  EXPECT_EQ(stored(db, 1), "after");
}

}  // namespace
