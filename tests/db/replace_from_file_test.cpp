// Replacing a shared file's content from another file in steps whose commit waits for a verdict:
// until the verdict nobody else sees the copy, a refusal leaves the content as it was, and a
// content larger than one step comes across whole.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/sqlite.h"
#include "support/temp_dir.h"

namespace {

db::Db open_with(const std::string& path, const char* content, int blob_rows) {
  auto db = db::Db::open_raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x TEXT); CREATE TABLE filler(b BLOB)"));
  EXPECT_TRUE(db->run("INSERT INTO t(x) VALUES(?1)", std::string(content)));
  // 16 KiB a row: more than one step of pages.
  EXPECT_TRUE(db->run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
                      "INSERT INTO filler(b) SELECT randomblob(16384) FROM n",
                      blob_rows));
  return std::move(*db);
}

std::string content_of(db::Db& db) { return db.query_text("SELECT x FROM t")->value_or(""); }

TEST(ReplaceFromFile, NobodySeesTheCopyBeforeItsVerdictAndARefusalLeavesTheContent) {
  testing_support::TempDir dir;
  const std::string live_path = dir.file("live.sqlite"), source_path = dir.file("source.sqlite");
  db::Db live = open_with(live_path, "live", 10);
  { db::Db source = open_with(source_path, "point", 2000); }
  auto other = db::Db::open_raw(live_path, SQLITE_OPEN_READWRITE, 5000);
  ASSERT_TRUE(other);

  for (const bool let : {false, true}) {
    int asked = 0;
    auto copied = live.replace_from_file(source_path, std::chrono::seconds(5), [&] {
      ++asked;
      EXPECT_EQ(content_of(*other), "live") << "the copy is seen before its verdict";
      return let;
    });
    EXPECT_EQ(asked, 1);
    if (!let) {
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error().code, SQLITE_ABORT);
      EXPECT_EQ(content_of(live), "live");
      EXPECT_EQ(content_of(*other), "live");
      EXPECT_EQ(other->query_int("SELECT COUNT(*) FROM filler")->value_or(0), 10);
    } else {
      ASSERT_TRUE(copied) << copied.error().display();
      EXPECT_EQ(content_of(*other), "point");
      EXPECT_EQ(other->query_int("SELECT COUNT(*) FROM filler")->value_or(0), 2000);
      EXPECT_EQ(other->query_text("PRAGMA integrity_check")->value_or(""), "ok");
    }
  }
}

}  // namespace
