// Catalogued safety backups: a verified copy whose catalogue row names its file, digest and size,
// made while other connections keep writing.
#include "backup_restore/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "backup/backup_fixtures.h"
#include "backup_restore/backup_catalogue.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Makes, verifies, sweeps and resolves backups on real files, because many of the rules show in
// the folder and not in a return value. The usual path is create_backup, then its row in
// migration_backups, then the file that row names, which is compared with the row or altered to
// see it refused. Threads open their own connections to the same database file and share nothing
// but atomics and results read after the join. names_in lists hidden files too and sorts, since a
// directory yields its entries in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Write-ahead mode is recorded in the database file itself, so a fresh connection tells in which
// mode the file was left. A file that does not open gives an empty text.
std::string journal_mode(const std::string& path) {
  auto db = db::Db::open_raw(path, db::open_flags_read_only(), 1000);
  return db ? db->query_text("PRAGMA journal_mode")->value_or("") : "";
}

TEST(Backups, ACopyMadeWhileAnotherConnectionWritesIsVerifiedAndCatalogued) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  // 4000 rows of 2000 random bytes make about 8 MB, so the copy takes long enough for the writer
  // to commit during it.
  ASSERT_TRUE(db->exec("CREATE TABLE filler(id INTEGER PRIMARY KEY, data BLOB)"));
  ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
                       "INSERT INTO filler(data) SELECT randomblob(2000) FROM n"));

  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  // Also ends the wait for five writes below: if the writer gave up before its fifth, that loop
  // would otherwise spin for ever.
  std::atomic<bool> writer_failed{false};
  std::string writer_error;  // read only after the writer has ended
  // Stops at its first failed insert without trying again, so a lock it could not get past stays
  // visible in writer_error. The text is set before the flag.
  std::thread writer([&] {
    auto other = schema::open_db(t.path());
    if (!other) {
      writer_error = other.error().display();
      writer_failed = true;
      return;
    }
    while (!stop) {
      auto w = other->run("INSERT INTO filler(data) VALUES(randomblob(2000))");
      if (w) {
        ++writes;
        continue;
      }
      writer_error = w.error().display();
      writer_failed = true;
      return;
    }
  });
  // The writer has started committing before the copy begins.
  while (writes < 5 && !writer_failed) std::this_thread::yield();
  auto id = backup_restore::create_backup(*db, "刪除設備前安全還原點", backup_restore::kKindRestoreGuard);
  // The writer is stopped and joined before the first ASSERT that follows: a failing ASSERT
  // returns from the test, and destroying a thread that is still joinable ends the process. The
  // join also makes writer_error readable without a lock.
  stop = true;
  writer.join();
  ASSERT_TRUE(id) << id.error().text;
  // The copy never holds a lock that a committing writer would meet as busy.
  EXPECT_EQ(writer_error, "");

  auto row = db->query_rows("SELECT label,kind,path,sha256,size_bytes FROM migration_backups WHERE id=?1", *id);
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size(), 1u);
  const auto& r = row->front();
  EXPECT_EQ(r[0].s, "刪除設備前安全還原點");
  EXPECT_EQ(r[1].s, "restore_guard");
  const std::filesystem::path file(r[2].s);
  EXPECT_EQ(file.parent_path(), std::filesystem::path(t.path()).parent_path() / "backups" / "migration");
  EXPECT_TRUE(file.filename().string().ends_with("-restore_guard.sqlite"));
  // Digest and size are computed from the file again, so the row is held against what is really on
  // disk.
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
  // A database in memory has no file that a backup folder could lie beside.
  auto memory = db::Db::open_raw(":memory:", db::open_flags_read_write_create(), 1000);
  ASSERT_TRUE(memory);
  EXPECT_EQ(backup_restore::create_backup(*memory, "x", "restore_guard").error().text, "目前資料庫不支援檔案備份");

  testing_support::TempDb t;
  {
    auto plain = db::Db::open_raw(t.path(), db::open_flags_read_write_create(), 1000);
    ASSERT_TRUE(plain);
    // Right table names with one meaningless column: the refusal is for the table that is absent,
    // not for the shape of those present.
    ASSERT_TRUE(plain->exec("CREATE TABLE users(x); CREATE TABLE migration_backups(x)"));
  }
  EXPECT_EQ(backup_restore::verify_backup_file(t.path()).error().text,
            "備份缺少 Orvi Access 必要資料表「auth_accounts」，不支援載入或還原");
}

TEST(Backups, VerificationRefusesEachFaultyFileWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> build;
    std::string message;
    bool prefix_only = false;
  };
  // With both tables gone the message names users, so that one is checked before auth_accounts.
  // The three orphaned rows come back as the count 3.
  const Case cases[] = {
      {"no accounts table", backup_fixtures::without_auth_accounts,
       "備份缺少 Orvi Access 必要資料表「auth_accounts」，不支援載入或還原"},
      {"neither table", backup_fixtures::without_users_and_accounts,
       "備份缺少 Orvi Access 必要資料表「users」，不支援載入或還原"},
      {"broken foreign keys", backup_fixtures::three_broken_foreign_keys, "備份有 3 筆關聯檢查錯誤"},
      {"corrupt page", backup_fixtures::corrupt_page, "SQLite 快照完整性檢查失敗：", true},
      {"newer version", backup_fixtures::newer_schema_version, "備份的資料庫版本比目前程式新，不支援載入或還原"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string path = dir.file("fixture.sqlite");
    c.build(path);
    auto before = backup_restore::backup_file_digest(path);
    auto verified = backup_restore::verify_backup_file(path);
    ASSERT_FALSE(verified);
    if (c.prefix_only) {
      EXPECT_TRUE(verified.error().text.starts_with(c.message)) << verified.error().text;
      // The prefix alone is not enough; a reason has to follow it.
      EXPECT_GT(verified.error().text.size(), c.message.size());
    } else {
      EXPECT_EQ(verified.error().text, c.message);
    }
    // Verification reads only.
    EXPECT_EQ(backup_restore::backup_file_digest(path).value(), before.value());
  }

  testing_support::TempDir dir;
  const std::string junk = dir.file("junk.sqlite");
  backup_fixtures::not_sqlite(junk);
  auto finalized = backup_restore::finalize_snapshot_copy(junk);
  ASSERT_FALSE(finalized);
  EXPECT_TRUE(finalized.error().text.starts_with("無法整理資料庫快照：")) << finalized.error().text;

  // The same builder without a fault passes, so the refusals above come from the faults and not
  // from how the fixtures are made.
  const std::string good = dir.file("good.sqlite");
  backup_fixtures::make_database(good);
  EXPECT_TRUE(backup_restore::verify_backup_file(good));
}

TEST(Backups, SweepRemovesOnlyStaleTemporaryFiles) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  const fs::path folder = fs::path(t.path()).parent_path() / "backups" / "migration";
  // A directory that bears a temporary file's name. The call also creates the folder that the
  // files below are put in.
  fs::create_directories(folder / ".import-5.sqlite");
  const auto now = fs::file_time_type::clock::now();
  auto touch = [&](const char* name, std::chrono::hours age) {
    std::ofstream(folder / name) << "x";
    fs::last_write_time(folder / name, now - age);
  };
  // This one meets every condition: a leading dot, the ending .sqlite and an age over the limit,
  // which lies between 23 and 25 hours. The next is too young, the third ends in .tmp and
  // notes.txt has neither the dot nor the ending.
  touch(".restore-123.sqlite", std::chrono::hours(25));
  touch(".plain-1.sqlite", std::chrono::hours(23));
  touch(".snapshot-9.sqlite.tmp", std::chrono::hours(100));
  touch("notes.txt", std::chrono::hours(100));
  // Old enough and rightly named, so being a directory is what spares it.
  fs::last_write_time(folder / ".import-5.sqlite", now - std::chrono::hours(100));

  // There is no separate call for the sweep: it runs as part of making a backup.
  auto id = backup_restore::create_backup(*db, "手動建立的安全備份", backup_restore::kKindRestoreGuard);
  ASSERT_TRUE(id) << id.error().text;
  auto names = names_in(folder);
  EXPECT_EQ(std::count(names.begin(), names.end(), ".restore-123.sqlite"), 0);
  for (const char* kept : {".plain-1.sqlite", ".snapshot-9.sqlite.tmp", "notes.txt", ".import-5.sqlite"})
    EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
}

TEST(Backups, TwoBackupsAtOnceGiveTwoFilesAndRows) {
  testing_support::TempDb t;
  { ASSERT_TRUE(schema::open_db(t.path())); }
  // Each thread writes its own slot and the slots are read after the joins, so they need no lock.
  base::Outcome<std::int64_t> ids[2];
  std::thread runs[2];
  for (int i = 0; i < 2; ++i)
    runs[i] = std::thread([&, i] {
      // With a connection per thread, the two backups meet in the database and the folder, not in
      // a shared handle.
      auto db = schema::open_db(t.path());
      ASSERT_TRUE(db);
      ids[i] = backup_restore::create_backup(*db, "x", backup_restore::kKindRestoreGuard);
    });
  for (auto& r : runs) r.join();
  ASSERT_TRUE(ids[0]) << ids[0].error().text;
  ASSERT_TRUE(ids[1]) << ids[1].error().text;
  EXPECT_NE(*ids[0], *ids[1]);
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  // Two rows that shared one file would give a single distinct path here.
  auto paths = db->query_rows("SELECT DISTINCT path FROM migration_backups");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->size(), 2u);
  for (const auto& p : *paths) EXPECT_TRUE(fs::is_regular_file(p[0].s));
}

TEST(Backups, SnapshotFileStandsAloneAndNeverOverwrites) {
  testing_support::TempDb t;
  {
    auto db = schema::open_db(t.path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO app_settings(key,value) VALUES('company_name','台北 A/B 公司')"));
  }
  testing_support::TempDir out;
  const std::string target = out.file("before-update.sqlite");
  ASSERT_TRUE(backup_restore::write_snapshot_file(t.path(), target));
  // The exact listing rules out a -wal or -shm file or a leftover temporary beside the copy.
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"before-update.sqlite"});
  EXPECT_EQ(journal_mode(target), "delete");
  {
    auto copy = db::Db::open_raw(target, db::open_flags_read_only(), 1000);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->query_text("SELECT value FROM app_settings WHERE key='company_name'")->value_or(""),
              "台北 A/B 公司");
  }

  const auto before = backup_restore::backup_file_digest(target);
  // The refusal must come before the target is touched; the equal digests show that the first copy
  // kept its bytes.
  auto again = backup_restore::write_snapshot_file(t.path(), target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "備份目標已存在，拒絕覆寫：" + target);
  EXPECT_EQ(backup_restore::backup_file_digest(target).value(), before.value());

  // A missing target folder is not created: the call fails at its temporary file, and the system's
  // reason follows the prefix.
  auto nowhere = backup_restore::write_snapshot_file(t.path(), out.file("missing/x.sqlite"));
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().text.starts_with("無法建立私有備份暫存檔：")) << nowhere.error().text;
}

// Every restore point, however it came, and the snapshot: each a whole copy with PINs, password
// hashes and payroll. The backup folders hold nothing else and are closed to others too.
TEST(Backups, CopiesOfTheDatabaseAreReadableOnlyByTheServiceAccount) {
  // The usual mask, which leaves plainly created files readable by every local account.
  const mode_t mask = ::umask(022);
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  auto id = backup_restore::create_backup(*db, "test", backup_restore::kKindRestoreGuard);
  ASSERT_TRUE(id) << id.error().text;
  testing_support::TempDir out;
  const std::string snapshot = out.file("deployment.sqlite");
  ASSERT_TRUE(backup_restore::write_snapshot_file(t.path(), snapshot));
  // An upload held in memory (as a cloud fetch is) and one kept in a file while it arrived.
  backup_fixtures::make_database(out.file("outside.sqlite"));
  std::ifstream in(out.file("outside.sqlite"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(backup_restore::import_backup_file(*db, bytes, "cloud.sqlite"));
  // This file was created under mask 022, so others may read it. The import has to give the stored
  // copy its tighter mode itself, however it brings the file in.
  ASSERT_TRUE(backup_restore::import_backup_file(
      *db, backup_restore::UploadedFile{out.file("outside.sqlite"), bytes.size()}, "upload.sqlite"));
  ::umask(mask);
  // Three rows: the backup and the two imports. The snapshot has no row, so its path is added by
  // hand and four files are checked for mode 0600.
  auto paths = db->query_rows("SELECT path FROM migration_backups ORDER BY id");
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->size(), 3u);
  std::vector<std::string> copies{snapshot};
  for (const auto& row : *paths) copies.push_back(row[0].s);
  for (const std::string& path : copies)
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << path;
  // Both levels, backups and backups/migration, have to be 0700; closing the inner one alone would
  // leave the outer one open to listing.
  const fs::path folder = fs::path(t.path()).parent_path() / "backups" / "migration";
  for (const fs::path& f : {folder, folder.parent_path()})
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_all) << f;
}

TEST(Backups, CataloguedBackupIsResolvedOnlyWhileItsFileIsTheCataloguedOne) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  auto id = backup_restore::create_backup(*db, "手動建立的安全備份", backup_restore::kKindRestoreGuard);
  ASSERT_TRUE(id) << id.error().text;
  auto entry = backup_restore::resolve_catalogued_backup(*db, *id);
  ASSERT_TRUE(entry) << entry.error().text;
  EXPECT_EQ(entry->label, "手動建立的安全備份");
  EXPECT_EQ(backup_restore::resolve_catalogued_backup(*db, *id + 1).error().text, "找不到這個還原點，請重新整理");
  EXPECT_EQ(backup_restore::resolve_catalogued_backup(*db, *id + 1).error().kind, base::RefusalKind::not_found);

  const std::string folder = fs::path(entry->path).parent_path().string();
  // A plain outside path, one that starts with the folder's text but climbs out through "..", and
  // a neighbour whose name merely begins with the folder's. Comparing text prefixes would let the
  // last two through.
  const std::string outside_paths[] = {
      (fs::path(t.path()).parent_path() / "elsewhere.sqlite").string(),
      folder + "/../../elsewhere.sqlite",
      folder + "-evil/x.sqlite",
  };
  for (const std::string& outside : outside_paths) {
    ASSERT_TRUE(db->run("UPDATE migration_backups SET path=?1 WHERE id=?2", outside, *id));
    EXPECT_EQ(backup_restore::resolve_catalogued_backup(*db, *id).error().text, "還原點不在系統備份資料夾中，已拒絕操作")
        << outside;
  }
  // Puts the true path back, so that the next refusal comes from the file's bytes and not from its
  // place.
  ASSERT_TRUE(db->run("UPDATE migration_backups SET path=?1 WHERE id=?2", entry->path, *id));

  {
    std::fstream f(entry->path, std::ios::binary | std::ios::in | std::ios::out);
    // Offset 100 is the first byte after the SQLite header, the page type, which has no valid
    // value 7f, so the byte surely changes. The size stays the same, which leaves the digest to
    // tell.
    f.seekp(100);
    f.put('\x7f');
  }
  EXPECT_EQ(backup_restore::resolve_catalogued_backup(*db, *id).error().text,
            "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料");
  EXPECT_EQ(backup_restore::resolve_catalogued_backup(*db, *id).error().kind, base::RefusalKind::conflict);
}

// A point resolved with its stamp stays as proven while nothing touches its file: a read leaves it
// so, and a write, even of the bytes it already held, or the same bytes under another file, does not.
TEST(Backups, AResolvedPointStaysAsProvenOnlyWhileItsFileIsUntouched) {
  const auto rewrite_first_byte = [](const std::string& path) {
    // Once the file system's clock has moved past the file's last change, as it has for any point
    // made earlier than a moment ago.
    const auto made = platform::file_stamp(path);
    ASSERT_TRUE(made);
    // Beside the backup, so that it gets its times from the same file system. The loop rewrites it
    // until its change time passes the backup's, at most for five seconds; a rewrite within the
    // same clock tick would leave the stamp equal.
    const std::string probe = path + ".clock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      // The unnamed stream closes at the end of the statement, so the write is done before the
      // stamp is taken.
      std::ofstream(probe) << 'x';
      if (platform::file_stamp(probe)->changed_ns > made->changed_ns) break;
    }
    fs::remove(probe);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    const char first = static_cast<char>(f.get());
    // A file stream needs a seek between reading and writing, and this one also goes back to the
    // byte just read.
    f.seekp(0);
    f.put(first);
  };
  // The rename puts a different file at the same path: name, size and bytes all match, so the
  // stamp has to tell the files themselves apart.
  const auto same_bytes_elsewhere = [](const std::string& path) {
    fs::copy_file(path, path + ".again");
    fs::rename(path + ".again", path);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool as_proven;
  } cases[] = {
      {"read only", [](const std::string& path) { (void)backup_restore::backup_file_digest(path); }, true},
      {"a byte written again", rewrite_first_byte, false},
      {"the same bytes in another file", same_bytes_elsewhere, false},
      {"a byte changed", [](const std::string& path) { std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).put('x'); }, false},
  };
  // A case spoils its backup, so each gets a new database and a new point.
  for (const auto& c : cases) {
    testing_support::TempDb t;
    auto db = schema::open_db(t.path());
    ASSERT_TRUE(db);
    auto id = backup_restore::create_backup(*db, "點", backup_restore::kKindRestoreGuard);
    ASSERT_TRUE(id) << id.error().text;
    auto point = backup_restore::resolve_stamped_backup(*db, *id);
    ASSERT_TRUE(point) << point.error().text;
    // The stamp may be absent, and without one there would be nothing to compare later, so the
    // case needs it here.
    ASSERT_TRUE(point->stamp) << c.name;
    // Checked before the change as well, so that a later "no" is due to the change alone.
    EXPECT_TRUE(backup_restore::still_as_proven(*point)) << c.name;
    c.change(point->entry.path);
    EXPECT_EQ(backup_restore::still_as_proven(*point), c.as_proven) << c.name;
  }
}

}  // namespace
