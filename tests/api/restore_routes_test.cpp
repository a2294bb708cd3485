// The restore and collection-hold routes: how they read their fields and map outcomes to answers.
// The operations behind them are tested on their own.
#include "api/restore_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup_restore/collection_hold.h"
#include "backup_restore/backups.h"
#include "db/settings.h"
#include "event/work_gate.h"
#include "platform/process_list.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ApiCaller;

// Sends form posts and gets to the restore, reset and confirmation routes on a temporary database,
// then compares status, JSON body and the stored hold settings. Site owns the database file and a
// connection beside the caller, so a test can seed rows and read settings around a route call. The
// hold flag, maintenance state and process-list root are process-wide, so the destructor resets
// them for the next test. FakeLegacyServer redirects the process list for one block.
struct Site {
  testing_support::TempDb t;
  db::Db db;
  ApiCaller api{t.path()};
  Site() {
    db = std::move(*schema::open_db(t.path()));
    event::collection_hold_flag() = false;
  }
  ~Site() {
    event::collection_hold_flag() = false;
    event::end_maintenance();
    platform::set_process_list_root_for_tests("");
  }
  // Stores the hold and its reason as settings without touching the in-memory flag. A failed
  // assertion leaves this helper, not the calling test.
  void hold(const char* reason) {
    ASSERT_TRUE(db::upsert_app_setting(db, "restore_collection_hold", "1"));
    ASSERT_TRUE(db::upsert_app_setting(db, "restore_collection_hold_reason", reason));
  }
  // A failed read and an absent key both come back as nullopt.
  std::optional<std::string> setting(const char* key) { return db::read_app_setting(db, key).value_or(std::nullopt); }
};

TEST(RestoreRoutes, TheIdMustBeASignedDecimal) {
  Site s;
  // The encoded blank in "%205" and the trailing letter in "5x" show that the whole value must be
  // the number.
  for (const char* body : {"", "id=abc", "id=%205", "id=5x", "other=1"}) {
    auto r = s.api.post(api::restore_backup, "/api/legacy/backups/restore", body);
    EXPECT_EQ(r.status, "400 Bad Request") << body;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"還原點編號無效"})") << body;
  }
  // A negative number passes the format check and fails at the lookup instead, hence 409 rather
  // than 400.
  auto r = s.api.post(api::restore_backup, "/api/legacy/backups/restore", "id=-5");
  EXPECT_EQ(r.status, "409 Conflict");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"找不到這個還原點，請重新整理"})");
}

TEST(RestoreRoutes, RestoreThenConfirmLiftsTheHold) {
  Site s;
  ASSERT_TRUE(s.db.exec("INSERT INTO users(user_no,name) VALUES(1,'A')"));
  auto id = backup_restore::create_backup(s.db, "A", backup_restore::kKindRestoreGuard);
  ASSERT_TRUE(id);
  ASSERT_TRUE(s.db.exec("INSERT INTO users(user_no,name) VALUES(2,'B')"));
  auto r = s.api.post(api::restore_backup, "/api/legacy/backups/restore", "id=" + std::to_string(*id));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_TRUE(r.body.starts_with(R"({"ok":true,"msg":"已還原「A」。)"));
  EXPECT_EQ(s.api.get(api::legacy_collection_status, "/api/legacy/install/collection-status").body,
            R"({"ok":true,"collection_paused":false})")
      << "a restore hold is not the legacy import's";
  auto legacy = s.api.post(api::confirm_legacy_collection, "/api/legacy/install/confirm-collection", "");
  // The legacy confirmation cannot lift a hold that a restore set; the restore's own route must do
  // it.
  EXPECT_EQ(legacy.status, "409 Conflict");
  auto c = s.api.post(api::confirm_restored_collection, "/api/legacy/backups/confirm-collection", "");
  EXPECT_EQ(c.status, "200 OK");
  EXPECT_EQ(c.body, R"({"ok":true,"msg":"已確認還原資料；事件收取已恢復。"})");
  // The first confirmation used up the hold, so repeating it is a conflict, not a second success.
  auto again = s.api.post(api::confirm_restored_collection, "/api/legacy/backups/confirm-collection", "");
  EXPECT_EQ(again.status, "409 Conflict");
}

TEST(RestoreRoutes, ResetRefusesAWrongWord) {
  Site s;
  auto r = s.api.post(api::reset_database, "/api/legacy/backups/reset", "confirm=x");
  EXPECT_EQ(r.status, "409 Conflict");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"請輸入「清空」確認清空"})");
}

// The older server "runs" in a process list of the test's own: a real process of that name
// would be seen by every other test and browser flow that checks for it meanwhile.
struct FakeLegacyServer {
  testing_support::TempDir dir;
  FakeLegacyServer() {
    // Mimics the proc layout: a directory named by process id, with the program name and a newline
    // in its comm file.
    fs::create_directories(dir.path() / "4242");
    std::ofstream(dir.path() / "4242" / "comm") << "McuServer.exe\n";
    platform::set_process_list_root_for_tests(dir.path().string());
  }
  ~FakeLegacyServer() { platform::set_process_list_root_for_tests(""); }
};

TEST(RestoreRoutes, LegacyConfirmationChecksTheOlderServerFirst) {
  Site s;
  s.hold("legacy_install");
  EXPECT_EQ(s.api.get(api::legacy_collection_status, "/api/legacy/install/collection-status").body,
            R"({"ok":true,"collection_paused":true})");
  {
    // The block bounds the fake server's life; its destructor puts the default root back.
    FakeLegacyServer server;
    auto r = s.api.post(api::confirm_legacy_collection, "/api/legacy/install/confirm-collection", "");
    EXPECT_EQ(r.status, "409 Conflict");
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"偵測到 McuServer.exe（701Server）仍在執行；先停止它再確認，Orvi Access 收取仍暫停。"})");
    EXPECT_EQ(s.setting("restore_collection_hold"), "1");
  }
  // This directory is never created. An unreadable process list must not pass for "not running",
  // so the hold stays.
  platform::set_process_list_root_for_tests(s.t.dir().file("no-proc"));
  auto unreadable = s.api.post(api::confirm_legacy_collection, "/api/legacy/install/confirm-collection", "");
  EXPECT_EQ(unreadable.status, "503 Service Unavailable");
  EXPECT_TRUE(unreadable.body.starts_with(R"({"ok":false,"msg":"無法檢查 McuServer.exe；事件收取維持暫停：)"));
  EXPECT_EQ(s.setting("restore_collection_hold"), "1");
  // An existing but empty directory is a readable list without processes, which lets the
  // confirmation through.
  const std::string none_running = s.t.dir().file("quiet-proc");
  fs::create_directories(none_running);
  platform::set_process_list_root_for_tests(none_running);
  auto r = s.api.post(api::confirm_legacy_collection, "/api/legacy/install/confirm-collection", "");
  EXPECT_EQ(r.status, "200 OK") << r.body;
  // Lifting the hold removes the setting altogether; it does not store "0".
  EXPECT_FALSE(s.setting("restore_collection_hold"));
}

}  // namespace
