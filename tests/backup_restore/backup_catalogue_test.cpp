// The backup page's list and the download names of a catalogued backup.
#include "backup_restore/backup_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup_restore/backups.h"
#include "base/json.h"
#include "db/settings.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct CatalogueDb {
  testing_support::TempDb t;
  db::Db db;
  CatalogueDb() {
    auto opened = schema::open_db(t.path());
    EXPECT_TRUE(opened);
    db = std::move(*opened);
  }
  base::json::Value list() {
    auto text = backup_restore::list_backups(db);
    EXPECT_TRUE(text) << text.error();
    return *base::json::parse(*text);
  }
};

TEST(BackupCatalogue, ListShowsTheEightyNewestAndWhetherEachFileIsStillUsable) {
  CatalogueDb c;
  std::string paths[4];
  for (auto& p : paths) {
    auto id = backup_restore::create_backup(c.db, "手動建立的安全備份", backup_restore::kKindRestoreGuard);
    ASSERT_TRUE(id) << id.error();
    p = c.db.query_text("SELECT path FROM migration_backups WHERE id=?1", *id)->value_or("");
  }
  fs::remove(paths[0]);
  fs::resize_file(paths[1], fs::file_size(paths[1]) - 1);
  const fs::path moved = fs::path(c.t.path()).parent_path() / "moved.sqlite";
  fs::copy_file(paths[2], moved);
  ASSERT_TRUE(c.db.run("UPDATE migration_backups SET path=?1 WHERE path=?2", moved.string(), paths[2]));

  auto listed = c.list();
  EXPECT_TRUE(backup_restore::list_backups(c.db)->starts_with(
      R"({"ok":true,"collection_paused":false,"site":"","people":0,"devices":0,"backups":[{"id":4,"label":)"));
  std::vector<bool> valid;
  for (const auto& row : listed.find("backups")->array) valid.push_back(row.find("valid")->boolean);
  EXPECT_EQ(valid, (std::vector<bool>{true, false, false, false}));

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
  EXPECT_EQ(backup_restore::backup_download_names(c.db, 1),
            (Names{"orvi-access-backup-2025-03-14_0930.sqlite", "orvi-access_2025-03-14_0930.sqlite"}));
  EXPECT_EQ(backup_restore::backup_download_names(c.db, 2), (Names{"orvi-access-backup-2.sqlite", "orvi-access_2.sqlite"}));
  ASSERT_TRUE(db::upsert_app_setting(c.db, "company_name", "  台北 A/B 公司 "));
  EXPECT_EQ(backup_restore::backup_download_names(c.db, 1),
            (Names{"orvi-access-backup-2025-03-14_0930.sqlite", "台北 A_B 公司_2025-03-14_0930.sqlite"}));
  ASSERT_TRUE(db::upsert_app_setting(c.db, "company_name", "a\\b:c*d?e\"f<g>h|i\x01j\xc2\x85k"));
  EXPECT_EQ(backup_restore::backup_download_names(c.db, 1).second, "a_b_c_d_e_f_g_h_i_j_k_2025-03-14_0930.sqlite");
}

}  // namespace
