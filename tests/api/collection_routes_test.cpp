// The console routes of event collection, called as the router calls them.
#include <gtest/gtest.h>

#include "event/collection_fixture.h"
#include "api/collection_routes.h"
#include "support/api_call.h"
#include "support/table_gone.h"

namespace {

using namespace collection_test;
using testing_support::ApiCaller;
using testing_support::with_table_gone;

constexpr char kReceiptsTable[] = "event_receipts";
constexpr char kHoldsTable[] = "queue_holds";
constexpr char kPollStatsTable[] = "device_poll_stats";

// Account 7, signed in with only these permissions.
ApiCaller signed_in(const Site& site, std::vector<std::string> permissions) {
  ApiCaller caller(site.path);
  caller.account = 7;
  caller.username = "viewer";
  caller.permissions = std::move(permissions);
  return caller;
}

TEST(CollectionRoutes, PermissionsAreCheckedBeforeAnythingElse) {
  Site site;
  const ApiCaller nobody = signed_in(site, {"people"});
  const ApiCaller access = signed_in(site, {"access"});
  const ApiCaller devices = signed_in(site, {"devices"});
  struct Case {
    const char* name;
    testing_support::ApiReply r;
    const char* status;
    const char* body;
  } cases[] = {
      {"isolate", nobody.post(api::isolate_receipt, "/api/queue/isolate", "receipt_id=1"), "403 Forbidden",
       R"({"ok":false,"msg":"需要管理者權限"})"},
      {"resolve", nobody.post(api::release_held_queue, "/api/queue/resolve", "device=x"), "200 OK",
       R"({"ok":false,"msg":"需要管理者權限"})"},
      {"candidates", devices.get(api::list_isolation_candidates, "/api/ingestion/isolation-candidates"), "200 OK",
       R"({"ok":false,"msg":"需要管理者權限"})"},
      {"loss", access.post(api::clear_loss_statistics, "/api/devices/loss/clear", ""), "403 Forbidden",
       R"({"ok":false,"msg":"需要門禁管理權限"})"},
      {"settings", access.post(api::save_collection_settings, "/api/collection/settings", "idle_poll_ms=2000"),
       "403 Forbidden", R"({"ok":false,"msg":"需要門禁管理權限"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.status, c.status) << c.name;
    EXPECT_EQ(c.r.body, c.body) << c.name;
    EXPECT_EQ(c.r.content_type, "application/json") << c.name;
  }
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM app_settings WHERE key='event_idle_poll_ms'"), 0);
}

TEST(CollectionRoutes, ReleasingAHeldQueue) {
  Site site;
  const ApiCaller access = signed_in(site, {"access"});
  auto r = access.post(api::release_held_queue, "/api/queue/resolve", "device=10.0.0.1%3A1621%402");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"此設備目前沒有暫停"})");
  ASSERT_TRUE(event::hold_queue(site.db, "10.0.0.1:1621@2", "advance_not_proven"));
  r = access.post(api::release_held_queue, "/api/queue/resolve", "device=10.0.0.1%3A1621%402");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"已恢復收取：下一輪會重新讀取最舊事件；重複讀到的事件不會重複入庫"})");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
  // A record kept for a person: the release is refused in words and the hold stays.
  ASSERT_TRUE(event::hold_queue(site.db, "10.0.0.1:1621@2", "receipt_kept_for_person"));
  r = access.post(api::release_held_queue, "/api/queue/resolve", "device=10.0.0.1%3A1621%402");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"這台卡機最舊的一筆事件須先在卡機頁面查看並擱置，才能繼續收取；恢復收取不會略過這筆事件"})");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 1);
  EXPECT_EQ(access.post(with_table_gone<api::release_held_queue, kHoldsTable>, "/api/queue/resolve", "device=x").status,
            "200 OK");
}

TEST(CollectionRoutes, IsolationNeedsANumericReceipt) {
  Site site;
  const ApiCaller access = signed_in(site, {"access"});
  for (const char* body : {"", "receipt_id=", "receipt_id=abc"}) {
    EXPECT_EQ(access.post(api::isolate_receipt, "/api/queue/isolate", body).body, R"({"ok":false,"msg":"收據編號無效"})")
        << body;
  }
  EXPECT_EQ(access.post(api::isolate_receipt, "/api/queue/isolate", "receipt_id=5").body,
            R"({"ok":false,"msg":"Query returned no rows"})");
  EXPECT_EQ(access.get(api::list_isolation_candidates, "/api/ingestion/isolation-candidates").body,
            R"({"ok":true,"receipts":[]})");
}

TEST(CollectionRoutes, StatusAndLossStatistics) {
  Site site;
  const ApiCaller devices = signed_in(site, {"devices"});
  auto status = devices.get(api::read_ingestion_status, "/api/ingestion");
  EXPECT_EQ(status.status, "200 OK");
  EXPECT_TRUE(status.body.starts_with(R"({"ok":true,"mode":"continuous")"));
  EXPECT_EQ(devices.get(with_table_gone<api::read_ingestion_status, kReceiptsTable>, "/api/ingestion").body,
            R"({"ok":false,"msg":"事件接收狀態無法讀取"})");

  ASSERT_TRUE(site.db.exec("INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES('a@1','2026-03-01 10:00',1),"
                           "('b@1','2026-03-01 10:00',1)"));
  auto one = devices.post(api::clear_loss_statistics, "/api/devices/loss/clear", "device=a%401");
  EXPECT_EQ(one.body, R"({"ok":true,"msg":"損失率統計已清除，從現在重新計算"})");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats"), 1);
  EXPECT_EQ(devices.post(api::clear_loss_statistics, "/api/devices/loss/clear", "").status, "200 OK");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(
      devices.post(with_table_gone<api::clear_loss_statistics, kPollStatsTable>, "/api/devices/loss/clear", "").status,
      "500 Internal Server Error");
  (void)::testing::internal::GetCapturedStderr();
}

TEST(CollectionRoutes, IdlePollIntervalsAreSavedTogetherWithTheirAuditRow) {
  Site site;
  const ApiCaller devices = signed_in(site, {"devices"});
  struct Case {
    const char* body;
    const char* status;
    const char* msg;
    const char* idle_after;    // stored event_idle_poll_ms, "" when none
    const char* branch_after;  // stored branch_event_idle_poll_ms
    const char* audit;         // target of the new audit row, "" when none
  } cases[] = {
      {"idle_poll_ms=2000", "200 OK", "事件收取間隔已儲存；有事件時仍會立即連續收取", "2000", "", "1500->2000"},
      {"idle_poll_ms=100", "400 Bad Request", "輪詢間隔須介於 500 至 30000 毫秒", "2000", "", ""},
      {"idle_poll_ms=-5", "400 Bad Request", "請選擇有效的收取間隔", "2000", "", ""},
      {"idle_poll_ms=3000&branch_idle_poll_ms=", "400 Bad Request", "請選擇有效的收取間隔", "2000", "", ""},
      {"idle_poll_ms=3000&branch_idle_poll_ms=40000", "400 Bad Request", "輪詢間隔須介於 500 至 30000 毫秒", "2000", "",
       ""},
      {"idle_poll_ms=3000&branch_idle_poll_ms=5000", "200 OK", "事件收取間隔已儲存；有事件時仍會立即連續收取", "3000",
       "5000", "2000->3000 branch 3000->5000"},
      {"branch_idle_poll_ms=5000", "400 Bad Request", "請選擇有效的收取間隔", "3000", "5000", ""},
  };
  for (const auto& c : cases) {
    const auto audits = site.count("SELECT COUNT(*) FROM auth_audit");
    auto r = devices.post(api::save_collection_settings, "/api/collection/settings", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, http::envelope(std::string(c.status) == "200 OK", c.msg)) << c.body;
    EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='event_idle_poll_ms'"), c.idle_after) << c.body;
    EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='branch_event_idle_poll_ms'"), c.branch_after) << c.body;
    if (*c.audit) {
      EXPECT_EQ(site.text("SELECT target||' '||outcome||' '||action||' '||actor_id FROM auth_audit ORDER BY id DESC LIMIT 1"),
                std::string(c.audit) + " saved collection_poll_interval_save 7")
          << c.body;
    } else {
      EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit"), audits) << c.body;
    }
  }
}

TEST(CollectionRoutes, SettingsReadBackWhatWasSavedInTheirFixedOrder) {
  Site site;
  const ApiCaller devices = signed_in(site, {"devices"});
  auto read = [&] { return devices.get(api::read_collection_settings, "/api/collection/settings"); };
  auto fresh = read();
  EXPECT_EQ(fresh.status, "200 OK");
  EXPECT_EQ(fresh.body, R"({"ok":true,"idle_poll_ms":1500,"branch_idle_poll_ms":3000,"has_branches":false})");

  ASSERT_EQ(devices.post(api::save_collection_settings, "/api/collection/settings",
                         "idle_poll_ms=2500&branch_idle_poll_ms=7000")
                .status,
            "200 OK");
  ASSERT_TRUE(site.db.run("INSERT INTO branches(name,created_at) VALUES('台中店',0)"));
  EXPECT_EQ(read().body, R"({"ok":true,"idle_poll_ms":2500,"branch_idle_poll_ms":7000,"has_branches":true})");

  static constexpr char kBranches[] = "branches";
  ::testing::internal::CaptureStderr();
  auto failed = devices.get(with_table_gone<api::read_collection_settings, kBranches>, "/api/collection/settings");
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.status, "500 Internal Server Error");
  EXPECT_EQ(failed.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

}  // namespace
