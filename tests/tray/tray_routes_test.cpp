/*
 * Exercises the tray's HTTP routes at two levels. The first test sends real requests to a running
 * fixture server, so routing, the token check and the session gate take part. The second calls the
 * handlers directly with a hand-built context, which lets it pretend to be a client at any
 * address. Both look at the disk beside the temporary database, because a refused close must leave
 * no backups folder behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/net_address.h"
#include "router/router_fixture.h"
#include "api/tray_routes.h"
#include "schema/open.h"
#include "support/temp_dir.h"
#include "tray/status.h"
#include "tray_status/tray_status.h"
#include "tray_status/tray_token.h"
#include "cloud/site_identity.h"

namespace {

using router_test::RouterServer;

TEST_F(RouterServer, TrayRoutesAnswerThisMachineBeforeAnySession) {
  // The to-do count is kept between status reads, so one left by an earlier test in the same
  // process is dropped before the server starts.
  tray_status::forget_todo_count_for_tests();
  start();
  // The fixture's own loopback address is not 127.0.0.1, and is still this machine.
  ASSERT_NE(host, "127.0.0.1");
  const auto status = get("/api/tray/status");
  EXPECT_EQ(status.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(status.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(status.headers.at("cache-control"), "no-store");
  // An empty database has no machines, so the counts open with zero disabled.
  EXPECT_TRUE(status.body.starts_with(R"({"counts":{"disabled":0,)")) << status.body;
  // The tray's strict reader takes the service's own answer.
  const auto read = tray::read_status(status.body);
  ASSERT_TRUE(read) << status.body;
  EXPECT_EQ(read->version, ORVI_VERSION);
  EXPECT_EQ(read->hw_code, cloud::hardware_code());
  EXPECT_FALSE(read->share.reason.empty());

  const auto restart = get("/api/tray/restart-preflight");
  EXPECT_EQ(restart.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(restart.body, R"({"can_restart":true,"ok":true,"reason":""})");

  // The close is the tray's alone: without its token, or with another, nothing is written.
  const std::string backups = (std::filesystem::path(temp.path()).parent_path() / "backups").string();
  // No header, a wrong token and an empty token: an empty value must not pass as a match.
  for (const std::string_view headers : {"", "X-Orvi-Tray-Token: 0123\r\n", "X-Orvi-Tray-Token: \r\n"}) {
    const auto refused = post("/api/tray/prepare-close", "", std::string(headers));
    EXPECT_EQ(refused.status_line, "HTTP/1.1 403 Forbidden") << headers;
    EXPECT_EQ(refused.body, R"({"ok":false,"msg":"只有本機的 Orvi Access 圖示程式可以要求關閉服務；沒有任何變更"})");
  }
  // This must come before the accepted close below, which creates the folder.
  EXPECT_FALSE(std::filesystem::exists(backups));
  const auto close =
      post("/api/tray/prepare-close", "", "X-Orvi-Tray-Token: " + tray_status::tray_token() + "\r\n");
  EXPECT_EQ(close.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(close.body.starts_with(R"({"backup":")")) << close.body;
  // The backup path depends on the time of the call, so the two ends of the answer are compared
  // and the path between them is left open.
  EXPECT_NE(close.body.find(R"(","can_close":true,"ok":true})"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(temp.path()).parent_path() / "backups" / "tray-close"));

  // These requests still arrive from this machine; the header alone turns the 200 answers seen
  // above into 403.
  for (const char* relayed : {"X-Forwarded-For", "X-Real-IP", "True-Client-IP", "CF-Connecting-IP", "X-Client-IP",
                               "X-Cluster-Client-IP"})
    for (const char* path : {"/api/tray/status", "/api/tray/restart-preflight"})
      EXPECT_EQ(get(path, std::string(relayed) + ": 10.0.0.9\r\n").status_line, "HTTP/1.1 403 Forbidden")
          << relayed << " " << path;
  // Other methods and queries are not tray routes; the session gate takes them.
  EXPECT_EQ(post("/api/tray/status", "").status_line, "HTTP/1.1 401 Unauthorized");
  // Closing is a POST route. The 401 here, rather than the tray's own 403, shows that the session
  // gate gave the answer.
  EXPECT_EQ(get("/api/tray/prepare-close").status_line, "HTTP/1.1 401 Unauthorized");
}

// A request context that gathers the response in text. The writer captures this, so an object must
// stay where it was constructed while a handler uses it. The client must be a valid IP literal,
// since the parse result is dereferenced without a check.
struct Written {
  std::string text;
  api::RequestContext ctx;
  explicit Written(std::string_view client) {
    ctx.write = [this](std::string_view b) {
      text += b;
      return base::IoStatus{};
    };
    ctx.client_addr = *base::parse_ip(client);
  }
};

TEST(TrayRoutes, AnotherMachineIsRefusedAndAnUnreadableStatusIsUnavailable) {
  testing_support::TempDb temp;
  auto opened = schema::open_db(temp.path());
  ASSERT_TRUE(opened);
  // The IPv4-mapped form of a remote address and a link-local address must count as other
  // machines, just like plain 10.0.0.5.
  for (const std::string_view client : {"10.0.0.5", "::ffff:10.0.0.5", "fe80::1"}) {
    Written w(client);
    // The context takes over its own connection; the one in opened stays here for the dropped
    // table further down.
    w.ctx.db.emplace(std::move(*schema::open_db(temp.path())));
    api::HttpRequest req;
    (void)api::tray_prepare_close(req, w.ctx);
    EXPECT_TRUE(w.text.starts_with("HTTP/1.1 403 Forbidden\r\n")) << client;
    EXPECT_TRUE(w.text.ends_with(R"({"ok":false,"msg":"此狀態僅限本機讀取"})")) << client;
  }
  // Headers that name another client refuse even on loopback, behind whatever proxy trust the
  // admission applied.
  for (const std::string_view header : {"forwarded", "x-forwarded-for", "x-forwarded-proto", "x-real-ip",
                                        "true-client-ip", "cf-connecting-ip", "x-client-ip", "x-cluster-client-ip"}) {
    Written w("127.0.0.1");
    w.ctx.db.emplace(std::move(*schema::open_db(temp.path())));
    api::HttpRequest req;
    // The map is filled by hand with lower-case names, as no HTTP parsing happens in this test.
    req.headers[std::string(header)] = "10.0.0.9";
    (void)api::tray_prepare_close(req, w.ctx);
    EXPECT_TRUE(w.text.starts_with("HTTP/1.1 403 Forbidden\r\n")) << header;
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(temp.path()).parent_path() / "backups"));

  // The table goes while this connection is still ours; the connection then moves into the
  // context. Loopback ::1 gets past the address check, so the 503 comes from the failed read.
  ASSERT_TRUE(opened->exec("DROP TABLE configured_devices"));
  Written w("::1");
  w.ctx.db.emplace(std::move(*opened));
  api::HttpRequest req;
  (void)api::tray_status_route(req, w.ctx);
  EXPECT_TRUE(w.text.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << w.text;
  EXPECT_TRUE(w.text.ends_with(R"({"ok":false,"msg":"狀態暫時無法讀取"})")) << w.text;
}

}  // namespace
