// A large commit relaxes its connection only while it is on: the connection's own settings come
// back on every path once no transaction is open, and a settled commit is in the database file,
// its text bound where it lay.
#include "db/large_commit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <sqlite3.h>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;

db::Db open_file_of_writers(const std::string& path) {
  auto db = db::Db::open_raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
  EXPECT_TRUE(db);
  // Both values differ from the relaxed ones, so a setting that was not put back shows.
  EXPECT_TRUE(db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=500"));
  EXPECT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS big(id INTEGER PRIMARY KEY, t TEXT NOT NULL)"));
  return std::move(*db);
}

std::string commit_settings(db::Db& db) {
  std::string text;
  for (const char* pragma : {"PRAGMA synchronous", "PRAGMA wal_autocheckpoint"}) {
    auto v = db.query_int(pragma);
    text += v && *v ? std::to_string(**v) + "/" : std::string("?/");
  }
  return text;
}

// A text of `size` bytes that starts with `marker`, found nowhere else in the file.
std::string marked_text(std::size_t size, const std::string& marker) {
  // The marker comes first and is never cut, even if longer than `size`. Since 7 and 26 share no
  // factor, the filler runs through the whole alphabet before it repeats.
  std::string s = marker;
  while (s.size() < size) s += static_cast<char>('a' + s.size() * 7 % 26);
  return s;
}

// The statement is local and ends on return, so the caller's string has to stay unchanged only for
// the length of the call.
db::Status insert_in_place(db::Db& db, std::int64_t id, const std::string& text) {
  auto st = db.prepare("INSERT INTO big(id,t) VALUES(?1,?2)");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, id); !b) return b;
  if (auto b = st->bind_text_in_place(2, text); !b) return b;
  if (auto r = st->step(); !r) return std::unexpected(r.error());
  return {};
}

TEST(LargeCommit, TheConnectionIsRelaxedOnlyWhileTheCommitIsOn) {
  TempDb file;
  db::Db db = open_file_of_writers(file.path());
  const std::string own = commit_settings(db);
  ASSERT_EQ(own, "2/500/");
  enum class End { settled, dropped_committed, dropped_rolled_back, dropped_before_writing };
  const End ends[] = {End::settled, End::dropped_committed, End::dropped_rolled_back, End::dropped_before_writing};
  std::int64_t id = 0;
  // Everything of the commit is dropped when this returns.
  const auto run = [&](End end) {
    // Declared before the transaction, so destroyed after it. On the rollback path this order
    // matters: SQLite refuses to change `synchronous` while a transaction is open.
    auto commit = db::LargeCommit::relax(db);
    ASSERT_TRUE(commit) << commit.error().display();
    // That is synchronous NORMAL, with automatic checkpoints off.
    EXPECT_EQ(commit_settings(db), "1/0/");
    if (end == End::dropped_before_writing) return;
    auto tx = db::Tx::immediate(db);
    ASSERT_TRUE(tx);
    commit->gather_journal();
    const std::string text = marked_text(2 << 20, "row-" + std::to_string(++id));
    ASSERT_TRUE(insert_in_place(db, id, text));
    if (end == End::dropped_rolled_back) return;  // the transaction ends first, then the commit
    ASSERT_TRUE(tx->commit());
    if (end != End::settled) return;
    // The settings must be back as soon as this returns, while `commit` still exists; the other
    // ends are checked only after the lambda has dropped it.
    ASSERT_TRUE(commit->settle());
    EXPECT_EQ(commit_settings(db), own);
    EXPECT_EQ(commit->db(), nullptr);
  };
  for (End end : ends) {
    SCOPED_TRACE(static_cast<int>(end));
    run(end);
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(commit_settings(db), own);
  }
  auto rows = db.query_int("SELECT COUNT(*) FROM big");
  // Ids 1 and 2 were committed, id 3 was rolled back, and the last end returned before its insert.
  // The -1 keeps a missing value apart from a real count.
  EXPECT_EQ(rows->value_or(-1), 2);
}

TEST(LargeCommit, ItIsRefusedInsideATransactionAndChangesNothing) {
  TempDb file;
  db::Db db = open_file_of_writers(file.path());
  ASSERT_TRUE(db.exec("BEGIN"));
  // A plain BEGIN takes no lock yet, but it already counts as an open transaction.
  EXPECT_FALSE(db::LargeCommit::relax(db));
  ASSERT_TRUE(db.exec("COMMIT"));
  EXPECT_EQ(commit_settings(db), "2/500/");
}

TEST(LargeCommit, ASettledCommitIsInTheDatabaseFileAsItsTextWasBound) {
  TempDb file;
  db::Db db = open_file_of_writers(file.path());
  // Open throughout but idle until the end, so it holds no snapshot that could keep a checkpoint
  // from finishing.
  db::Db reader = open_file_of_writers(file.path());
  const std::string text = marked_text(5 << 20, "the-settled-row");
  {
    auto commit = db::LargeCommit::relax(db);
    ASSERT_TRUE(commit);
    auto tx = db::Tx::immediate(db);
    ASSERT_TRUE(tx);
    commit->gather_journal();
    ASSERT_TRUE(insert_in_place(db, 1, text));
    ASSERT_TRUE(tx->commit());
    ASSERT_TRUE(commit->settle());
  }
  // Read past SQLite, because a query would also find the row in the journal. Both connections are
  // still open, so the checkpoint SQLite makes when the last one closes cannot have put it there.
  std::ifstream in(file.path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text spills over many pages, but its first bytes stay together on the row's own page, so
  // the marker can be found unbroken.
  EXPECT_NE(bytes.find("the-settled-row"), std::string::npos);
  auto stored = reader.query_text("SELECT t FROM big WHERE id=1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, text);
}

}  // namespace
