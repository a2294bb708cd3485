// The daily backup's settings, the status document the console and home page read, the one-time
// choice of a second-disk folder, and the write test of a backup folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/answers.h"
#include "support/answer_text.h"
#include "backup_restore/backup_catalogue.h"
#include "backup_restore/scheduled_backup.h"
#include "db/settings.h"
#include "platform/file_writes.h"
#include "platform/volumes.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using backup_restore::save_backup_schedule;

// Covers the daily backup's settings from saving to the status document, the default choice of a
// second-disk folder and the write test of a folder. Saving goes through save_backup_schedule,
// while bad stored values are planted straight into the settings table, so the checks on writing
// and on reading are tested apart. Drives and file writes are replaced through process-wide hooks
// that take a bare pointer to a test's object, so a hook has to be reset before that object goes.
// Folders that may get created lie under temporary directories, where the tests look them up on
// disk.
constexpr const char* kRefusal = "路徑須為絕對路徑（或留空只做本機備份），兩處保留份數須介於 3 到 365";

struct ScheduleDb {
  testing_support::TempDb t;
  db::Db db;
  ScheduleDb() {
    auto opened = schema::open_db(t.path());
    EXPECT_TRUE(opened);
    db = std::move(*opened);
  }
  std::string setting(std::string_view key) { return db::read_app_setting(db, key)->value_or("<none>"); }
};

// The hook gets the address of the machine member, so a test can edit it after construction, and
// the object must stay where it is. The destructor sets the hook to null, not to an earlier fake,
// so two must not overlap.
struct FakeMachine {
  platform::Machine machine;
  FakeMachine() { platform::set_machine_volumes_for_tests(&machine); }
  ~FakeMachine() { platform::set_machine_volumes_for_tests(nullptr); }
};

TEST(BackupSchedule, SavedSettingsAreCheckedTrimmedAndReadBack) {
  ScheduleDb s;
  testing_support::TempDir dir;
  const std::string abs = dir.path().string();
  struct Case {
    std::string folder;
    std::uint32_t local, secondary;
    bool ok;
  };
  // 3 and 365 pass for either count, while a local 2 or 0 and a secondary 366 fail. A relative
  // folder fails even with good counts.
  const Case cases[] = {
      {"", 3, 365, true},   {"  " + abs + "  ", 14, 30, true}, {"", 2, 30, false}, {"", 14, 366, false},
      {"", 0, 30, false},   {"backups", 14, 30, false},        {abs, 365, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + std::to_string(c.local) + " " + std::to_string(c.secondary));
    // Two cases have saved before the first refusal, so a refused save has to leave their value:
    // local 2 is turned down and "14" stays stored.
    const std::string before = s.setting(backup_restore::kLocalRetentionKey);
    auto saved = save_backup_schedule(s.db, c.folder, c.local, c.secondary);
    if (!c.ok) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text, kRefusal);
      EXPECT_EQ(s.setting(backup_restore::kLocalRetentionKey), before);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().text;
    auto read = backup_restore::read_backup_schedule(s.db);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->secondary_dir, c.folder.empty() ? "" : abs);
    EXPECT_EQ(read->local_retention, c.local);
    EXPECT_EQ(read->secondary_retention, c.secondary);
  }
  // Saving only stores: the folder is neither made nor tested.
  ASSERT_TRUE(save_backup_schedule(s.db, abs + "/not-made-yet", 14, 30));
  EXPECT_FALSE(fs::exists(abs + "/not-made-yet"));
}

// A second folder that could never be made is refused when it is saved, not every night after:
// the path names a file, or a parent of it is one.
TEST(BackupSchedule, ASecondFolderBelowAFileIsRefusedWhenSaved) {
  ScheduleDb s;
  testing_support::TempDir dir;
  std::ofstream(dir.file("plain-file")) << "x";
  // The message names the file that is in the way even when it is not the direct parent: for
  // plain-file/a/b it is plain-file, not the missing a. Parents that do not exist yet are no
  // obstacle.
  struct Case {
    std::string folder;
    std::string refusal;  // empty: saved
  } cases[] = {
      {dir.file("plain-file"), "第二份備份路徑是檔案，請指定資料夾"},
      {dir.file("plain-file") + "/backups", "第二份備份路徑的上層「" + dir.file("plain-file") + "」是檔案，請指定資料夾"},
      {dir.file("plain-file") + "/a/b", "第二份備份路徑的上層「" + dir.file("plain-file") + "」是檔案，請指定資料夾"},
      {dir.file("not-yet/made"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto saved = save_backup_schedule(s.db, c.folder, 14, 30);
    if (c.refusal.empty()) {
      ASSERT_TRUE(saved) << saved.error().text;
      EXPECT_EQ(s.setting(backup_restore::kSecondaryDirKey), c.folder);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text, c.refusal);
      EXPECT_NE(s.setting(backup_restore::kSecondaryDirKey), c.folder);
    }
  }
}

TEST(BackupSchedule, FoldersWithControlCharactersAreRefusedAndNeverMade) {
  ScheduleDb s;
  testing_support::TempDir dir;
  const std::string abs = dir.path().string();
  // The NUL is built by count because a literal would end there. The "b" is a literal of its own
  // because it is a hex digit and would otherwise be read as part of the \x escape.
  for (const std::string& folder : {abs + "/a" + std::string(1, '\0') + "b", abs + "/a\x1f" + "b", abs + "/a\t" + "b",
                                    abs + "/a\xc2\x85" + "b", abs + "/a\x7f" + "b"}) {
    SCOPED_TRACE(folder);
    auto saved = save_backup_schedule(s.db, folder, 14, 30);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "備份路徑不可包含控制字元");
    EXPECT_EQ(s.setting(backup_restore::kSecondaryDirKey), "<none>");
    EXPECT_EQ(backup_restore::test_backup_folder(folder).error().text, "備份路徑不可包含控制字元");
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "not even the folder the text before the NUL names";
}

TEST(BackupSchedule, StoredSettingsThatDoNotReadAreRefused) {
  struct Case {
    std::string_view key, value, message;
  };
  // Text that is no plain number, even through one leading space, is reported by its field; a
  // number out of range or an unusable folder gets the common message. The length 8 keeps the NUL
  // and the x after it in the value.
  const Case cases[] = {
      {backup_restore::kLocalRetentionKey, "abc", "本機保留份數設定錯誤"},
      {backup_restore::kSecondaryRetentionKey, " 30", "第二磁碟保留份數設定錯誤"},
      {backup_restore::kLocalRetentionKey, "2", "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365"},
      {backup_restore::kSecondaryDirKey, "relative/dir", "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365"},
      {backup_restore::kSecondaryDirKey, std::string_view("/srv/b\0x", 8),
       "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScheduleDb s;
    // Written around save_backup_schedule, whose checks and number types would not let these
    // values through.
    ASSERT_TRUE(db::upsert_app_setting(s.db, c.key, c.value));
    EXPECT_EQ(backup_restore::read_backup_schedule(s.db).error().text, c.message);
    EXPECT_EQ(backup_restore::backup_schedule_status(s.db).error().text, c.message);
  }
}

TEST(BackupSchedule, StatusDocumentKeepsItsMemberOrder) {
  ScheduleDb s;
  // With nothing saved and no run recorded, the counts are the defaults 14 and 30 and the last
  // run's members are empty texts. The whole text is compared, so a moved or added member fails.
  EXPECT_EQ(*testing_support::answer_text(backup_restore::backup_schedule_status(s.db)),
            R"({"ok":true,"time":"02:00","secondary_dir":"","local_retention":14,"secondary_retention":30,)"
            R"("last_date":"","status":"","detail":"","finished_at":"","cloud_enabled":false,"cloud_fails":0,)"
            R"("cloud_error":"","cloud_day":""})");
  ASSERT_TRUE(s.db.exec(
      "INSERT INTO scheduled_backup_runs(run_date,status,detail,finished_at) VALUES"
      "('2026-03-01','ok','','2026-03-01 02:00:40'),('2026-03-02','failed','磁碟\"已滿\"','2026-03-02 02:05:10')"));
  ASSERT_TRUE(save_backup_schedule(s.db, "/mnt/second", 5, 7));
  EXPECT_EQ(*testing_support::answer_text(backup_restore::backup_schedule_status(s.db)),
            R"({"ok":true,"time":"02:00","secondary_dir":"/mnt/second","local_retention":5,"secondary_retention":7,)"
            R"("last_date":"2026-03-02","status":"failed","detail":"磁碟\"已滿\"","finished_at":"2026-03-02 02:05:10",)"
            R"("cloud_enabled":false,"cloud_fails":0,"cloud_error":"","cloud_day":""})");
}

TEST(BackupSchedule, SecondDiskFolderIsChosenOnceFromTheFirstSuitableDrive) {
  testing_support::TempDir roots;
  // A drive gets a real directory named by its letter, "H:" becoming H under the temporary root,
  // so folders made on a chosen drive can be seen on disk.
  auto volume = [&](std::string name, bool fixed, std::string fs_name, std::uint64_t free) {
    const fs::path root = roots.path() / name.substr(0, 1);
    fs::create_directories(root);
    return platform::Volume{name, root.string(), fixed, fs_name, free};
  };
  const std::uint64_t kEnough = 600ull << 20;
  FakeMachine fake;
  fake.machine.elevated = true;
  // Lower case and a trailing backslash, while the volume is named "C:", so the match has to
  // overlook both differences.
  fake.machine.system_drive = "c:\\";
  fake.machine.volumes = {
      volume("A:", true, "NTFS", kEnough),      volume("B:", true, "NTFS", kEnough),
      volume("C:", true, "NTFS", kEnough),      volume("D:", false, "NTFS", kEnough),
      volume("E:", true, "FAT32", kEnough),     volume("F:", true, "exFAT", kEnough),
      volume("G:", true, "NTFS", 499ull << 20), volume("H:", true, "NTFS", kEnough),
      volume("I:", true, "NTFS", kEnough),
  };
  const std::string chosen = (roots.path() / "H" / "Orvi-Access-backups" / "database").string();

  ScheduleDb s;
  ASSERT_TRUE(backup_restore::ensure_secondary_dir_default(s.db));
  EXPECT_EQ(s.setting(backup_restore::kSecondaryDirKey), chosen);
  EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(chosen));  // the write test left nothing
  for (const char* passed : {"A", "B", "C", "D", "E", "F", "G", "I"})
    EXPECT_FALSE(fs::exists(roots.path() / passed / "Orvi-Access-backups")) << passed;

  // Stored once: a later pass neither searches nor changes it.
  fake.machine.volumes.clear();
  ASSERT_TRUE(backup_restore::ensure_secondary_dir_default(s.db));
  EXPECT_EQ(s.setting(backup_restore::kSecondaryDirKey), chosen);

  // Without administrator rights the folder stays empty, and stays so.
  ScheduleDb plain;
  fake.machine.elevated = false;
  fake.machine.volumes = {volume("H:", true, "NTFS", kEnough)};
  ASSERT_TRUE(backup_restore::ensure_secondary_dir_default(plain.db));
  EXPECT_EQ(plain.setting(backup_restore::kSecondaryDirKey), "");
  fake.machine.elevated = true;
  ASSERT_TRUE(backup_restore::ensure_secondary_dir_default(plain.db));
  EXPECT_EQ(plain.setting(backup_restore::kSecondaryDirKey), "");

  // A site that copied to the usual folder before the setting existed keeps that folder.
  ScheduleDb old_site;
  // Drive H and the rights are still in place, so a search would have a candidate; the earlier run
  // with a secondary path goes before it. What gets stored is the usual folder, not the folder of
  // that run's file.
  fake.machine.usual_second_backup_folder = "E:\\Orvi-Access-backups\\database";
  ASSERT_TRUE(old_site.db.exec(
      "INSERT INTO scheduled_backup_runs(run_date,status,secondary_path) VALUES('2026-01-01','ok','E:\\x.sqlite')"));
  ASSERT_TRUE(backup_restore::ensure_secondary_dir_default(old_site.db));
  EXPECT_EQ(old_site.setting(backup_restore::kSecondaryDirKey), "E:\\Orvi-Access-backups\\database");
}

// Refuses to create the probe file, as a read-only medium does.
struct ReadOnlyMedium : platform::FileWrites {
  std::expected<void, platform::NewFileFault> write_new_file(const std::string&, std::string_view) override {
    return std::unexpected(platform::NewFileFault{platform::NewFileStep::create, {EROFS, "Read-only file system"}});
  }
};

TEST(BackupSchedule, FolderWriteTestReportsWhyAFolderCannotHoldBackups) {
  testing_support::TempDir dir;
  EXPECT_EQ(backup_restore::test_backup_folder("backups").error().text, "備份位置必須是絕對路徑");

  std::ofstream(dir.file("plain-file")) << "x";
  auto under_file = backup_restore::test_backup_folder(dir.file("plain-file") + "/sub");
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().text.starts_with("無法建立備份資料夾：")) << under_file.error().text;

  ReadOnlyMedium read_only;
  platform::set_file_writes_for_tests(&read_only);
  auto refused = backup_restore::test_backup_folder(dir.file("ro"));
  // Reset straight after the call, before the result is checked, as the hook points to a local
  // object.
  platform::set_file_writes_for_tests(nullptr);
  EXPECT_EQ(refused.error().text, "備份位置無法寫入：Read-only file system");

  const std::string good = dir.file("a/b");
  ASSERT_TRUE(backup_restore::test_backup_folder(good));
  // The call made both missing levels, a and b, and took its probe file away again.
  EXPECT_TRUE(fs::is_empty(good));
}

}  // namespace
