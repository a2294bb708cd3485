/*
 * Drives the legacy import handlers against a temporary installation and checks the exact status,
 * the reply body and what is left in the database. An install preview returns a fingerprint that
 * the apply must send back, so a source file edited in between is refused. An install apply also
 * puts event collection on hold, stored in the settings and mirrored in a process flag, until the
 * hold is explicitly resumed. The folder routes take CSV text instead of directories and leave
 * collection running.
 */
#include "api/migration_routes.h"

#include <gtest/gtest.h>

#include "backup_restore/collection_hold.h"
#include "event/work_gate.h"
#include "base/json.h"
#include "legacy_migration/migration_fixture.h"
#include "platform/user_registry.h"
#include "support/api_call.h"

namespace {

namespace json = base::json;
using testing_support::form_encode;

constexpr const char* kRegistry = R"({"HKEY_CURRENT_USER":{"Software\\SOYAL\\701Server\\Comm":{"PortArea00":"192.168.1.50"}}})";

class MigrationRoutes : public migration_test::Installation {
 protected:
  // The base SetUp goes first and the base TearDown last, so the steps added here run while the
  // installation exists.
  void SetUp() override {
    Installation::SetUp();
    platform::user_registry::use_fixture_for_tests(kRegistry);
    person(50, "張五十", "", 65538);
  }
  void TearDown() override {
    platform::user_registry::use_fixture_for_tests(std::nullopt);
    // The flag lives outside the fixture, so a test that applied an import would otherwise leave
    // it set for the next test in the process.
    event::collection_hold_flag() = false;
    Installation::TearDown();
  }

  // The two paths are encoded here, but extra is appended as it stands: it has to start with "&"
  // and carry values that are already encoded.
  std::string form(const std::string& extra = {}) const {
    return "client_dir=" + form_encode(client().string()) + "&server_dir=" + form_encode(server().string()) + extra;
  }
  // Each call builds a new caller on the same path, so what one request leaves for the next is in
  // the stored data or in process state. The default permissions are exactly the pair the routes
  // need.
  testing_support::ApiReply post(api::Handler h, const std::string& path, const std::string& body,
                                 std::vector<std::string> permissions = {"people", "access"}) const {
    testing_support::ApiCaller c(t.path());
    c.permissions = std::move(permissions);
    return c.post(h, path, body);
  }
  // A failed preview is recorded without stopping the test, and an unparsable body gives an empty
  // string.
  std::string preview_fingerprint() {
    const auto reply = post(api::preview_legacy_install, "/api/legacy/install/preview", form());
    EXPECT_EQ(reply.status, "200 OK") << reply.body;
    auto doc = json::parse(reply.body);
    return doc ? base::json_text_member(*doc, "fingerprint") : std::string();
  }
};

// One of the two permissions is left out at a time while "system" stays in, which shows that
// "system" does not stand in for the missing one.
TEST_F(MigrationRoutes, EachRouteNeedsPeopleAndAccess) {
  const std::vector<std::pair<api::Handler, const char*>> routes = {
      {api::preview_legacy_install, "/api/legacy/install/preview"},
      {api::apply_legacy_install, "/api/legacy/install/apply"},
      {api::preview_legacy_folder, "/api/legacy/folder/preview"},
      {api::apply_legacy_folder, "/api/legacy/folder/apply"}};
  for (const auto& [handler, path] : routes) {
    for (const char* only : {"people", "access"}) {
      const auto reply = post(handler, path, form(), {only, "attendance", "system"});
      EXPECT_EQ(reply.status, "403 Forbidden") << path << " " << only;
      EXPECT_EQ(reply.body, R"({"ok":false,"msg":"需要管理者權限"})");
    }
  }
  // Two of the refused calls were applies, so the permission check has to come before the hold is
  // stored.
  EXPECT_FALSE(backup_restore::collection_hold_stored(db));
}

TEST_F(MigrationRoutes, ApplyWithThePreviewsFingerprintHoldsCollection) {
  const std::string fp = preview_fingerprint();
  ASSERT_EQ(fp.size(), 64u);
  const auto reply = post(api::apply_legacy_install, "/api/legacy/install/apply", form("&fingerprint=" + fp));
  ASSERT_EQ(reply.status, "200 OK") << reply.body;
  EXPECT_TRUE(reply.body.starts_with(R"({"ok":true,"collection_paused":true,"msg":")")) << reply.body;
  // Backup 1 is taken before the import and backup 2 after it, which is why one apply adds two
  // rows to migration_backups.
  EXPECT_NE(reply.body.find("匯入前 #1、匯入完成 #2"), std::string::npos);
  EXPECT_NE(reply.body.find("\\u000a卡機：新增 2 台"), std::string::npos) << reply.body;  // line breaks stay escaped line breaks
  EXPECT_TRUE(reply.body.ends_with("事件收取已暫停；先停止 701Server，再從匯入頁確認恢復。\"}"));
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='restore_collection_hold_reason'"), "legacy_install");
  EXPECT_TRUE(event::collection_hold_flag());

  // A second apply before the confirmation is refused by the pause.
  const auto again = post(api::apply_legacy_install, "/api/legacy/install/apply", form("&fingerprint=" + fp));
  EXPECT_EQ(again.status, "409 Conflict");
  EXPECT_EQ(again.body, R"({"ok":false,"msg":"事件收取已有待確認的暫停，請先完成該項處理。"})");
  // Still 2: the refusal comes before another backup is taken.
  EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 2);

  // Confirmed: the same import adds nothing, and takes both backups again.
  ASSERT_TRUE(backup_restore::resume_collection_after_legacy_import(db, 1));
  // The old fingerprint is still accepted although the first import changed the database, because
  // the source files are the same.
  const auto rerun = post(api::apply_legacy_install, "/api/legacy/install/apply", form("&fingerprint=" + fp));
  ASSERT_EQ(rerun.status, "200 OK") << rerun.body;
  EXPECT_NE(rerun.body.find("新增 0 筆、已存在略過 4 筆"), std::string::npos) << rerun.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 4);
}

TEST_F(MigrationRoutes, ChangedSourcesAreRefusedAndTheHoldStays) {
  const std::string fp = preview_fingerprint();
  // Rewriting a source file after the preview makes the fingerprint in the form out of date.
  legacy_test::write_file(client() / "Default.zon", std::string(1920, '\0'));
  const auto reply = post(api::apply_legacy_install, "/api/legacy/install/apply", form("&fingerprint=" + fp));
  EXPECT_EQ(reply.status, "409 Conflict");
  EXPECT_EQ(reply.body,
            R"({"ok":false,"collection_paused":true,"msg":"匯入未完成；事件收取仍暫停。請先停止 701Server，再確認收取狀態。)"
            R"(原因：來源檔案在預覽後有變動；為避免匯入預覽以外的資料，請重新掃描並確認"})");
  // The fingerprint mismatch is found before the first backup but after the hold is stored, so the
  // count is 0 while the hold remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM migration_backups"), 0);
  EXPECT_TRUE(backup_restore::collection_hold_stored(db));
}

TEST_F(MigrationRoutes, PreviewFieldsAndErrors) {
  // An override counts only with its switch at exactly "1"; an empty date is none.
  auto reply = post(api::preview_legacy_install, "/api/legacy/install/preview",
                    form("&users_override=" + form_encode("user_no,name\r\n9,只有我\r\n") + "&use_users_override=0&date_from="));
  ASSERT_EQ(reply.status, "200 OK") << reply.body;
  auto doc = json::parse(reply.body);
  ASSERT_TRUE(doc);
  // With the switch at "0" the one-row override is ignored and the installation's own 4 people are
  // counted; with "1" below, the total drops to the override's single row.
  EXPECT_EQ(json::dump(*doc->find("users")->find("total")), "4");
  reply = post(api::preview_legacy_install, "/api/legacy/install/preview",
               form("&users_override=" + form_encode("user_no,name\r\n9,只有我\r\n") + "&use_users_override=1&mode=Update"));
  doc = json::parse(reply.body);
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::dump(*doc->find("users")->find("total")), "1");

  // The start is one day after the end, the smallest reversed range.
  reply = post(api::preview_legacy_install, "/api/legacy/install/preview", form("&date_from=2024-02-01&date_to=2024-01-31"));
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"開始日期不能晚於結束日期"})");
}

TEST_F(MigrationRoutes, FolderRoutes) {
  auto reply = post(api::apply_legacy_folder, "/api/legacy/folder/apply", "mode=update");
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"沒有可匯入的資料，請先選擇來源資料夾並掃描"})");

  // Bad CSV content is reported inside a 200 reply, under the part it belongs to. The header
  // counts as row 1, so the single data row is named as row 2.
  reply = post(api::preview_legacy_folder, "/api/legacy/folder/preview",
               "users_csv=" + form_encode("user_no,name\r\n99999,甲\r\n"));
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_TRUE(reply.body.starts_with(R"({"ok":false,"users":{"ok":false,"msg":"第 2 列：)")) << reply.body;

  // Punches can be applied without a people file; the message then says that none was selected.
  reply = post(api::apply_legacy_folder, "/api/legacy/folder/apply",
               "punches_csv=" + form_encode("date,user_no,time\r\n2024-01-05,7,08:00\r\n"));
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_TRUE(reply.body.starts_with(R"({"ok":true,"msg":"未選取人員檔 歷史通行事件：)")) << reply.body;
  EXPECT_FALSE(backup_restore::collection_hold_stored(db));
}

}  // namespace
