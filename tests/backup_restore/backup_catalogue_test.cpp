// The backup page's list and the download names of a catalogued backup.
#include "http/answers.h"
#include "support/answer_text.h"
#include "backup_restore/backup_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "backup/backup_fixtures.h"
#include "backup_restore/backups.h"
#include "base/json.h"
#include "db/settings.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the backup list, the download names and the import of uploaded files against a real
// database file, with backup files kept in backups/migration beside it. A test opens its own
// CatalogueDb and hands its connection to the backup_restore calls, so rows planted with plain SQL
// are what those calls then read. list() parses the answer's text back into JSON, so the checks
// cover what is sent rather than an inner structure. A refused import is judged by its message,
// the folder and the table together.
struct CatalogueDb {
  // Declared before db so that the connection, destroyed first, is closed before its database
  // goes.
  testing_support::TempDb t;
  db::Db db;
  CatalogueDb() {
    auto opened = schema::open_db(t.path());
    EXPECT_TRUE(opened);
    db = std::move(*opened);
  }
  base::json::Value list() {
    auto text = testing_support::answer_text(backup_restore::list_backups(db));
    EXPECT_TRUE(text) << text.error().text;
    return *base::json::parse(*text);
  }
};

TEST(BackupCatalogue, ListShowsTheEightyNewestAndWhetherEachFileIsStillUsable) {
  CatalogueDb c;
  std::string paths[4];
  for (auto& p : paths) {
    auto id = backup_restore::create_backup(c.db, "手動建立的安全備份", backup_restore::kKindRestoreGuard);
    ASSERT_TRUE(id) << id.error().text;
    p = c.db.query_text("SELECT path FROM migration_backups WHERE id=?1", *id)->value_or("");
  }
  // Three ways for a file to stop matching its row: gone, one byte short, and whole but recorded
  // at a path outside the backup folder. The fourth backup stays untouched.
  fs::remove(paths[0]);
  fs::resize_file(paths[1], fs::file_size(paths[1]) - 1);
  const fs::path moved = fs::path(c.t.path()).parent_path() / "moved.sqlite";
  fs::copy_file(paths[2], moved);
  ASSERT_TRUE(c.db.run("UPDATE migration_backups SET path=?1 WHERE path=?2", moved.string(), paths[2]));

  auto listed = c.list();
  EXPECT_TRUE(
      testing_support::answer_text(backup_restore::list_backups(c.db))
          ->starts_with(
              R"({"ok":true,"collection_paused":false,"site":"","people":0,"devices":0,"backups":[{"id":4,"label":)"));
  std::vector<bool> valid;
  for (const auto& row : listed.find("backups")->array) valid.push_back(row.find("valid")->boolean);
  // Newest first, so the untouched backup, id 4, leads and the three spoiled ones, ids 3 to 1,
  // follow.
  EXPECT_EQ(valid, (std::vector<bool>{true, false, false, false}));

  // Adds ids 5 to 100. The list holds 80 rows, so it runs from 100 down to 100 - 80 + 1 = 21.
  ASSERT_TRUE(c.db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<96) "
                        "INSERT INTO migration_backups(label,kind,path,sha256,size_bytes) "
                        "SELECT 'x','restore_guard','/nowhere','',0 FROM n"));
  const auto newest = c.list();
  const auto& rows = newest.find("backups")->array;
  ASSERT_EQ(rows.size(), 80u);
  EXPECT_EQ(rows.front().find("id")->as_int64(), 100);
  EXPECT_EQ(rows.back().find("id")->as_int64(), 21);
}

TEST(BackupCatalogue, DownloadNamesCarryTheSiteAndTheBackupTime) {
  CatalogueDb c;
  ASSERT_TRUE(c.db.exec("INSERT INTO migration_backups(label,kind,path,sha256,size_bytes,created_at) VALUES"
                        "('a','restore_guard','p','',0,'2025-03-14 09:30:15'),('b','restore_guard','p','',0,'soon')"));
  using Names = std::pair<std::string, std::string>;
  // The time loses its seconds, 09:30:15 becoming 0930. A text that is no time, as in row 2, gives
  // way to the row's id.
  EXPECT_EQ(backup_restore::backup_download_names(c.db, 1),
            (Names{"orvi-access-backup-2025-03-14_0930.sqlite", "orvi-access_2025-03-14_0930.sqlite"}));
  EXPECT_EQ(backup_restore::backup_download_names(c.db, 2), (Names{"orvi-access-backup-2.sqlite", "orvi-access_2.sqlite"}));
  // Just the second name takes the company name: outer spaces go, inner ones stay and the slash
  // becomes an underscore.
  ASSERT_TRUE(db::upsert_app_setting(c.db, "company_name", "  台北 A/B 公司 "));
  EXPECT_EQ(backup_restore::backup_download_names(c.db, 1),
            (Names{"orvi-access-backup-2025-03-14_0930.sqlite", "台北 A_B 公司_2025-03-14_0930.sqlite"}));
  // An underscore replaces a character, not a byte: the two bytes c2 85 are one control character
  // and give one underscore.
  ASSERT_TRUE(db::upsert_app_setting(c.db, "company_name", "a\\b:c*d?e\"f<g>h|i\x01j\xc2\x85k"));
  EXPECT_EQ(backup_restore::backup_download_names(c.db, 1).second, "a_b_c_d_e_f_g_h_i_j_k_2025-03-14_0930.sqlite");
}

// Read in blocks: a database file byte by byte through an iterator takes a second under the
// sanitizers.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // On an rvalue stream, str() moves the buffer out, so the file's bytes are not copied once more.
  return std::move(out).str();
}

TEST(BackupCatalogue, UploadOfAFileThatIsNoUsableBackupLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> build;
    std::string inner;
    bool prefix_only = false;
  };
  const Case cases[] = {
      {"no accounts table", backup_fixtures::without_auth_accounts,
       "備份缺少 Orvi Access 必要資料表「auth_accounts」，不支援載入或還原"},
      {"broken foreign keys", backup_fixtures::three_broken_foreign_keys, "備份有 3 筆關聯檢查錯誤"},
      {"corrupt page", backup_fixtures::corrupt_page, "SQLite 快照完整性檢查失敗：", true},
      {"not sqlite", backup_fixtures::not_sqlite, "無法整理資料庫快照：", true},
      {"newer version", backup_fixtures::newer_schema_version, "備份的資料庫版本比目前程式新，不支援載入或還原"},
  };
  // One database serves all cases, so anything a refused file left behind would also show in the
  // later ones.
  CatalogueDb c;
  const fs::path folder = fs::path(c.t.path()).parent_path() / "backups" / "migration";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing_support::TempDir dir;
    k.build(dir.file("f.sqlite"));
    auto loaded = backup_restore::import_backup_file(c.db, file_bytes(dir.file("f.sqlite")), "f.sqlite");
    ASSERT_FALSE(loaded);
    const std::string expected = "檔案不是可用的系統資料庫備份：" + k.inner;
    if (k.prefix_only) EXPECT_TRUE(loaded.error().text.starts_with(expected)) << loaded.error().text;
    else EXPECT_EQ(loaded.error().text, expected);
    // is_empty throws on a missing path, so the folder has to exist here as well as hold nothing.
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(c.db.query_int("SELECT COUNT(*) FROM migration_backups")->value_or(-1), 0);
  }
  EXPECT_EQ(backup_restore::import_backup_file(c.db, "", "x").error().text, "備份檔是空的，沒有載入任何資料");
}

TEST(BackupCatalogue, UploadedBackupBecomesAVerifiedRestorePoint) {
  CatalogueDb c;
  testing_support::TempDir dir;
  backup_fixtures::make_database(dir.file("outside.sqlite"));
  const std::string bytes = file_bytes(dir.file("outside.sqlite"));
  auto id = backup_restore::import_backup_file(c.db, bytes, "..\\folder\\my backup!.sqlite");
  ASSERT_TRUE(id) << id.error().text;
  auto entry = backup_restore::resolve_catalogued_backup(c.db, *id);
  ASSERT_TRUE(entry) << entry.error().text;
  EXPECT_EQ(entry->label, "外部備份 · my backup.sqlite");
  EXPECT_EQ(entry->kind, "restored_point");
  EXPECT_TRUE(fs::path(entry->path).filename().string().ends_with("-restored_point.sqlite"));
  EXPECT_EQ(fs::directory_iterator(fs::path(entry->path).parent_path())->path(), fs::path(entry->path));
}

TEST(BackupCatalogue, UploadLabelKeepsWhatIsSafeToShowOfTheName) {
  // The part after the last slash of either kind counts. The ! and the full-width brackets are
  // dropped; an empty name becomes backup.sqlite, one with nothing left gets a label without a
  // name, and 100 characters are cut to 80.
  const std::pair<std::string, std::string> cases[] = {
      {"..\\folder\\my backup!.sqlite", "外部備份 · my backup.sqlite"},
      {"a/b/台北備份（三月）.db", "外部備份 · 台北備份三月.db"},
      {"dir/", "外部備份 · backup.sqlite"},
      {"!!!", "載入的外部備份"},
      {std::string(100, 'x'), "外部備份 · " + std::string(80, 'x')},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(backup_restore::upload_label(name), label) << name;
}

}  // namespace
