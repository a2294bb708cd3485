// Catalogued safety backups: a verified copy whose catalogue row names its file, digest and size,
// made while other connections keep writing.
#include "backup_restore/backups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

TEST(Backups, ACopyMadeWhileAnotherConnectionWritesIsVerifiedAndCatalogued) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE filler(id INTEGER PRIMARY KEY, data BLOB)"));
  ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
                       "INSERT INTO filler(data) SELECT randomblob(2000) FROM n"));

  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    auto other = schema::open_db(t.path());
    ASSERT_TRUE(other);
    while (!stop) {
      if (other->run("INSERT INTO filler(data) VALUES(randomblob(2000))")) ++writes;
    }
  });
  // The writer has started committing before the copy begins.
  while (writes < 5) std::this_thread::yield();
  auto id = backup_restore::create_backup(*db, "刪除設備前安全還原點", backup_restore::kKindRestoreGuard);
  stop = true;
  writer.join();
  ASSERT_TRUE(id) << id.error();

  auto row = db->query_rows("SELECT label,kind,path,sha256,size_bytes FROM migration_backups WHERE id=?1", *id);
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size(), 1u);
  const auto& r = row->front();
  EXPECT_EQ(r[0].s, "刪除設備前安全還原點");
  EXPECT_EQ(r[1].s, "restore_guard");
  const std::filesystem::path file(r[2].s);
  EXPECT_EQ(file.parent_path(), std::filesystem::path(t.path()).parent_path() / "backups" / "migration");
  EXPECT_TRUE(file.filename().string().ends_with("-restore_guard.sqlite"));
  auto digest = backup_restore::backup_file_digest(r[2].s);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->first, r[3].s);
  EXPECT_EQ(digest->second, r[4].i);
  EXPECT_TRUE(backup_restore::verify_backup_file(r[2].s));
  // The copy stands alone: no write-ahead log beside it, no temporary left.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path(), file);
  }
}

TEST(Backups, RefusalsNameWhatIsWrong) {
  auto memory = db::Db::open_raw(":memory:", db::open_flags_read_write_create(), 1000);
  ASSERT_TRUE(memory);
  EXPECT_EQ(backup_restore::create_backup(*memory, "x", "restore_guard").error(), "目前資料庫不支援檔案備份");

  testing_support::TempDb t;
  {
    auto plain = db::Db::open_raw(t.path(), db::open_flags_read_write_create(), 1000);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->exec("CREATE TABLE users(x); CREATE TABLE migration_backups(x)"));
  }
  EXPECT_EQ(backup_restore::verify_backup_file(t.path()).error(),
            "備份缺少 Orvi Access 必要資料表「auth_accounts」，不支援載入或還原");
}

}  // namespace
