/*
 * Checks what the console answers to a client without a session: the health probe, the workbench
 * addresses that redirect, the LAN help page and the sign-in page. The first test goes through the
 * running server, and pauses and resumes event collection in the same process to see the probe's
 * answer change and change back. The second calls the probe's handler directly with a context made
 * by hand for the remote port.
 */
#include <gtest/gtest.h>

#include "cloud/site_identity.h"
#include "event/collection_pause.h"
#include "schema/open.h"
#include "console/once_pages.h"
#include "api/public_routes.h"
#include "router_fixture.h"

namespace {

using router_test::RouterServer;

TEST_F(RouterServer, PublicRoutesAnswerWithoutASession) {
  start();
  const auto health = get("/api/health");
  EXPECT_EQ(health.status_line, "HTTP/1.1 200 OK");
  // The whole body is compared. requires_setup is true because this test creates no administrator.
  EXPECT_EQ(health.body, R"({"hw_code":")" + cloud::hardware_code() + R"(","mode":"continuous","ok":true,"remote":false,)" +
                             R"("requires_setup":true,"reset":false,"version":")" + ORVI_VERSION + R"("})");
  // The public route matches the bare target only; with a query the request falls under the
  // session check. The help page below behaves the same.
  EXPECT_EQ(get("/api/health?x=1").status_line, "HTTP/1.1 401 Unauthorized");
  // Collection paused for the database shows in words while it lasts; the probe stays ok.
  ASSERT_TRUE(event::pause_for_database(
      "10.0.0.1:1621", event::database_fault(db::Error{db::ErrorKind::Sqlite, 13, "database or disk is full"})));
  EXPECT_NE(get("/api/health").body.find(R"({"collection_pause":"事件收取暫停：磁碟空間不足；卡機上的事件會保留在卡機，)"
                                         R"(資料庫恢復後會自動繼續收取","hw_code":")"),
            std::string::npos);
  // The same controller address is used as for the pause, and the body must then equal the first
  // one again, with no collection_pause member left.
  ASSERT_TRUE(event::resume_after_database("10.0.0.1:1621"));
  EXPECT_EQ(get("/api/health").body, health.body);

  struct Redirect {
    std::string target, location;
  };
  // Only view=daily leads to the daily page; hourly and a missing view both lead to the schedule.
  for (const Redirect& r : {Redirect{"/attendance-workbench?view=daily", "/#attendance/daily"},
                            Redirect{"/attendance-workbench?view=hourly", "/#attendance/schedule"},
                            Redirect{"/attendance-workbench", "/#attendance/schedule"}}) {
    const auto reply = get(r.target);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 302 Found") << r.target;
    EXPECT_EQ(reply.headers.at("location"), r.location) << r.target;
    EXPECT_EQ(reply.body, "");
  }

  const auto help = get("/lan/help");
  EXPECT_EQ(help.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(help.body, api::kLanHelpPage);
  EXPECT_NE(help.body.find("<title>安裝 Orvi Access 憑證</title>"), std::string::npos);
  EXPECT_EQ(get("/lan/help?x=1").status_line, "HTTP/1.1 401 Unauthorized");

  const auto login = get("/login?return=%2F");
  EXPECT_EQ(login.body, console::login_page());
  EXPECT_NE(login.body.find("<title>登入｜Orvi Access</title>"), std::string::npos);
  // No opening template braces may be left in the page that is sent.
  EXPECT_EQ(login.body.find("{{"), std::string::npos);
  EXPECT_NE(login.body.find("2026-11-13"), std::string::npos);
}

TEST(PublicRoutes, HealthOnTheRemotePortHidesTheMachine) {
  testing_support::TempDb temp;
  std::string written;
  api::RequestContext ctx;
  ctx.write = [&](std::string_view b) {
    written += b;
    return base::IoStatus{};
  };
  ctx.db_path = temp.path();
  ctx.port = api::PortKind::remote;
  ctx.remote_host = "console.example.net";
  // Setup is pending here, yet the remote answer must say requires_setup false and give an empty
  // hw_code.
  ctx.needs_setup = true;
  api::HttpRequest req;
  (void)api::health_probe(req, ctx);
  EXPECT_NE(written.find(R"({"hw_code":"","mode":"continuous","ok":true,"remote":true,"requires_setup":false,)"),
            std::string::npos);
}

}  // namespace
