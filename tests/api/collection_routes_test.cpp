// The console routes of event collection, called as the router calls them.
#include <gtest/gtest.h>

#include "event/collection_fixture.h"
#include "api/collection_routes.h"

namespace {

using namespace collection_test;
auth::AccountSession signed_in(std::vector<std::string> permissions) {
  auth::AccountSession s;
  s.id = 7;
  s.role = "viewer";
  s.permissions = std::move(permissions);
  return s;
}

const auth::AccountSession kNobody = signed_in({"people"});
const auth::AccountSession kAccess = signed_in({"access"});
const auth::AccountSession kDevices = signed_in({"devices"});

TEST(CollectionRoutes, PermissionsAreCheckedBeforeAnythingElse) {
  Site site;
  struct Case {
    const char* name;
    http::HttpResponse r;
    const char* status;
    const char* body;
  } cases[] = {
      {"isolate", api::queue_isolate_route(site.path, "receipt_id=1", kNobody), "403 Forbidden",
       R"({"ok":false,"msg":"需要管理者權限"})"},
      {"resolve", api::queue_resolve_route(site.path, "device=x", kNobody), "200 OK", R"({"ok":false,"msg":"需要管理者權限"})"},
      {"candidates", api::isolation_candidates_route(site.path, kDevices), "200 OK", R"({"ok":false,"msg":"需要管理者權限"})"},
      {"loss", api::loss_clear_route(site.path, "", kAccess), "403 Forbidden", R"({"ok":false,"msg":"需要門禁管理權限"})"},
      {"settings", api::collection_settings_route(site.path, "idle_poll_ms=2000", kAccess), "403 Forbidden",
       R"({"ok":false,"msg":"需要門禁管理權限"})"},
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
  auto r = api::queue_resolve_route(site.path, "device=10.0.0.1%3A1621%402", kAccess);
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"此設備目前沒有暫停"})");
  ASSERT_TRUE(event::hold_queue(site.db, "10.0.0.1:1621@2", "advance_not_proven"));
  r = api::queue_resolve_route(site.path, "device=10.0.0.1%3A1621%402", kAccess);
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"已恢復收取：下一輪會重新讀取最舊事件；重複讀到的事件不會重複入庫"})");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
  EXPECT_EQ(api::queue_resolve_route(site.tmp.dir().file("no/such.sqlite"), "device=x", kAccess).status, "200 OK");
}

TEST(CollectionRoutes, IsolationNeedsANumericReceipt) {
  Site site;
  for (const char* body : {"", "receipt_id=", "receipt_id=abc"}) {
    EXPECT_EQ(api::queue_isolate_route(site.path, body, kAccess).body, R"({"ok":false,"msg":"收據編號無效"})") << body;
  }
  EXPECT_EQ(api::queue_isolate_route(site.path, "receipt_id=5", kAccess).body,
            R"({"ok":false,"msg":"Query returned no rows"})");
  EXPECT_EQ(api::isolation_candidates_route(site.path, kAccess).body, R"({"ok":true,"receipts":[]})");
}

TEST(CollectionRoutes, StatusAndLossStatistics) {
  Site site;
  auto status = api::ingestion_status_route(site.path);
  EXPECT_EQ(status.status, "200 OK");
  EXPECT_TRUE(status.body.starts_with(R"({"ok":true,"mode":"continuous")"));
  EXPECT_EQ(api::ingestion_status_route(site.tmp.dir().file("no/such.sqlite")).body,
            R"({"ok":false,"msg":"事件接收狀態無法讀取"})");

  ASSERT_TRUE(site.db.exec("INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES('a@1','2026-03-01 10:00',1),"
                           "('b@1','2026-03-01 10:00',1)"));
  auto one = api::loss_clear_route(site.path, "device=a%401", kDevices);
  EXPECT_EQ(one.body, R"({"ok":true,"msg":"損失率統計已清除，從現在重新計算"})");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats"), 1);
  EXPECT_EQ(api::loss_clear_route(site.path, "", kDevices).status, "200 OK");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(api::loss_clear_route(site.tmp.dir().file("no/such.sqlite"), "", kDevices).status,
            "500 Internal Server Error");
  (void)::testing::internal::GetCapturedStderr();
}

TEST(CollectionRoutes, IdlePollIntervalsAreSavedTogetherWithTheirAuditRow) {
  Site site;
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
    auto r = api::collection_settings_route(site.path, c.body, kDevices);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, http::json_error(std::string(c.status) == "200 OK", c.msg)) << c.body;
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

}  // namespace
