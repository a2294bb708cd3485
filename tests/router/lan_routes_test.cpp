// The LAN access routes: the status document, the two settings with their audit row, a new
// server certificate, the root certificate download, and the console reached over LAN HTTPS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/cloud_routes.h"
#include "auth/audit.h"
#include "db/settings.h"
#include "lan/lan_certificates.h"
#include "lan/lan_https.h"
#include "lan/lan_supervisor.h"
#include "text/qr_code.h"
#include "cloud/remote_access.h"
#include "api/lan_routes.h"
#include "server/local_http.h"
#include "router_fixture.h"
#include "server/lan_listener.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"
#include "support/lan_tls_client.h"
#include "support/loopback_socket.h"

namespace {

// The save as the route table hands it the console's port.
api::RouteResult save_lan_access(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::save_lan_access(req, ctx, server::effective_http_port(*ctx.db));
}

using testing_support::ApiCaller;
using testing_support::ScopedEnv;

std::int64_t count_rows(db::Db& db, const std::string& action) {
  return db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action=?1", action).value_or(std::nullopt).value_or(-1);
}

class LanRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_adapter_addresses_for_tests([this] { return addresses; });
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db.emplace(std::move(*opened));
  }
  void TearDown() override {
    lan::reset_lan_listener_for_tests();
    platform::set_adapter_addresses_for_tests({});
  }
  base::json::Value status() {
    const auto reply = api.get(api::show_lan_access, "/api/lan");
    EXPECT_EQ(reply.status, "200 OK");
    return *base::json::parse(reply.body);
  }
  std::optional<std::string> setting(std::string_view key) { return *db::read_app_setting(*db, key); }

  testing_support::TempDb temp;
  ApiCaller api{temp.path()};
  std::optional<db::Db> db;
  std::vector<platform::Ipv4> addresses{{192, 168, 1, 20}};
  ScopedEnv computer{"COMPUTERNAME", "office-pc"};
  ScopedEnv not_headless{"ORVI_ACCESS_HEADLESS", std::nullopt};
};

TEST_F(LanRoutes, StatusListsTheUrlsWithTheirQrImagesBeforeAnyCertificate) {
  ScopedEnv headless("ORVI_ACCESS_HEADLESS", "1");
  const auto reply = api.get(api::show_lan_access, "/api/lan");
  EXPECT_TRUE(reply.body.starts_with(R"({"ca_sha256":null,"cert_current":false,"cert_names":null,"enabled":true,)"
                                     R"("error":"","headless":true,"host":"office-pc","listening":false,"ok":true,)"
                                     R"("port":8443,"qr":["<svg )"))
      << reply.body;
  const auto doc = *base::json::parse(reply.body);
  std::vector<std::string> urls;
  for (const auto& u : doc.find("urls")->array) urls.push_back(u.text);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://10.77.0.1:8443", "https://192.168.1.20:8443",
                                            "https://office-pc:8443", "https://orvi-access.local:8443"}));
  ASSERT_EQ(doc.find("qr")->array.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(doc.find("qr")->array[i].text, text::qr_code_svg(urls[i]));
}

TEST_F(LanRoutes, AUrlTooLongForAQrCodeGetsAnEmptyImage) {
  ScopedEnv computer_long("COMPUTERNAME", std::string(3000, 'a'));
  const auto doc = status();
  ASSERT_EQ(doc.find("qr")->array.size(), 2u);
  EXPECT_NE(doc.find("qr")->array[0].text, "");
  EXPECT_EQ(doc.find("qr")->array[1].text, "");
}

TEST_F(LanRoutes, SavingAnswersTheRequestedStateOrTheRefusalAndAuditsInTheSameStep) {
  auto on = api.post(save_lan_access, "/api/lan/save", "enabled=1&port=70000");
  EXPECT_EQ(on.status, "200 OK");
  EXPECT_EQ(on.body, R"({"ok":true,"msg":"已開啟內網存取；幾秒內生效"})");
  EXPECT_EQ(setting(lan::kPortKey), "8443");
  EXPECT_EQ(count_rows(*db, "lan_https_save"), 1);

  auto off = api.post(save_lan_access, "/api/lan/save", "enabled=0&port=%2B9443");
  EXPECT_EQ(off.body, R"({"ok":true,"msg":"已關閉內網存取；幾秒內生效"})");
  EXPECT_EQ(setting(lan::kEnabledKey), "0");
  EXPECT_EQ(setting(lan::kPortKey), "9443");

  auto low = api.post(save_lan_access, "/api/lan/save", "enabled=1&port=1023");
  EXPECT_EQ(low.status, "400 Bad Request");
  EXPECT_EQ(low.body, R"({"ok":false,"msg":"連接埠需介於 1024～65535"})");
  EXPECT_EQ(setting(lan::kEnabledKey), "0");

  // The audit row cannot be written: nothing changes, and the answer says so.
  ApiCaller broken = api;
  broken.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE auth_audit")); };
  auto lost = broken.post(save_lan_access, "/api/lan/save", "enabled=1&port=8443");
  EXPECT_EQ(lost.status, "400 Bad Request");
  EXPECT_NE(lost.body.find(R"("ok":false)"), std::string::npos);
  EXPECT_EQ(setting(lan::kEnabledKey), "0");
  EXPECT_EQ(setting(lan::kPortKey), "9443");
}

TEST_F(LanRoutes, RegenerationAnswersTheGeneratorsTextOnFailure) {
  auto made = api.post(api::regenerate_lan_certificate, "/api/lan/regenerate", "");
  EXPECT_EQ(made.body, R"({"ok":true,"msg":"已依目前的主機名稱與 IP 重新產生伺服器憑證；已安裝的根憑證不必重裝"})");
  EXPECT_EQ(count_rows(*db, "lan_https_regenerate"), 1);
  const auto doc = status();
  EXPECT_EQ(doc.find("cert_names")->text, "office-pc,192.168.1.20");
  EXPECT_TRUE(doc.find("cert_current")->boolean);
  EXPECT_EQ(doc.find("ca_sha256")->text.size(), 95u);

  { std::ofstream(lan::lan_certificate_dir(temp.path()) + "/ca-key.der") << "damaged"; }
  auto failed = api.post(api::regenerate_lan_certificate, "/api/lan/regenerate", "");
  EXPECT_EQ(failed.status, "400 Bad Request");
  EXPECT_NE(failed.body.find(R"("ok":false)"), std::string::npos);
  EXPECT_EQ(count_rows(*db, "lan_https_regenerate"), 1);
}

TEST_F(LanRoutes, ShareLinkOffersTheRemoteUrlThenTheLanUrlThenAReason) {
  addresses = {{192, 168, 1, 20}, {10, 0, 0, 5}};
  const std::string default_reason = "還沒有可分享的網址：請到「雲端服務」開啟遠端網址，或到「內網存取」開啟內網存取";
  auto share = [&] { return *base::json::parse(api.get(api::show_share_link, "/api/share").body); };
  auto text = [](const base::json::Value& v, const char* name) { return v.find(name) ? v.find(name)->text : "(none)"; };

  struct Case {
    std::string_view phase;
    std::string message;
    bool allowed;
    std::string url;
    std::string reason;
  };
  const Case without_lan[] = {
      {cloud::kPhaseConnected, "", true, "https://custom.example.com/", ""},
      {cloud::kPhaseConnected, "", false, "", default_reason},
      {cloud::kPhaseError, "", true, "", default_reason},
      {cloud::kPhaseError, "連線程式無法啟動", false, "", "遠端網址無法使用：連線程式無法啟動"},
      {cloud::kPhaseStarting, "", true, "", "遠端網址連線中，請稍候再試"},
      {cloud::kPhaseConnecting, "", false, "", default_reason},
      {cloud::kPhaseOff, "", false, "", default_reason},
  };
  cloud::set_remote_host_name("site.tunnel.example");
  cloud::set_custom_remote_host("custom.example.com");
  for (const Case& c : without_lan) {
    cloud::set_remote_status(c.phase, c.message, 0);
    cloud::remote_console_allowed().store(c.allowed);
    const auto doc = share();
    EXPECT_EQ(text(doc, "url"), c.url) << c.phase;
    EXPECT_EQ(text(doc, "reason"), c.reason) << c.phase;
    EXPECT_TRUE(doc.find("ok")->boolean);
    EXPECT_EQ(text(doc, "qr"), c.url.empty() ? "(none)" : text::qr_code_svg(c.url));
  }
  cloud::set_custom_remote_host("");
  cloud::set_remote_status(cloud::kPhaseConnected, "", 0);
  cloud::remote_console_allowed().store(true);
  EXPECT_EQ(text(share(), "url"), "https://site.tunnel.example/");

  // The branch link alone keeps the tunnel up: the LAN URL, the lowest address, is offered.
  cloud::remote_console_allowed().store(false);
  const std::uint16_t port = testing_support::unused_port(INADDR_ANY);
  ASSERT_TRUE(db::upsert_app_setting(*db, lan::kEnabledKey, "1"));
  ASSERT_TRUE(db::upsert_app_setting(*db, lan::kPortKey, std::to_string(port)));
  lan::lan_listener_pass(temp.path(), schema::connector(temp.path()),
                         lan::LanConnections{[](int fd, lan::TlsConfig) { close(fd); }, [] {}});
  EXPECT_EQ(text(share(), "url"), "https://10.0.0.5:" + std::to_string(port) + "/");
  EXPECT_EQ(text(share(), "kind"), "lan");
  ASSERT_TRUE(db::upsert_app_setting(*db, lan::kPortKey, std::to_string(port == 65535 ? 65534 : port + 1)));
  EXPECT_EQ(text(share(), "url"), "");
  cloud::set_remote_status(cloud::kPhaseOff, "", 0);
  cloud::set_remote_host_name("");
}

// Through the real router and the real LAN supervisor, as the program runs them.
class LanConsole : public router_test::RouterServer {
 protected:
  void SetUp() override {
    platform::set_adapter_addresses_for_tests([] { return std::vector<platform::Ipv4>{{192, 168, 1, 20}}; });
    RouterServer::SetUp();
    start();
    session = set_up_first_admin();
    ASSERT_FALSE(session.cookie.empty());
  }
  void TearDown() override {
    RouterServer::TearDown();
    platform::set_adapter_addresses_for_tests({});
  }
  testing_support::LanTlsReply over_lan(const std::string& request) {
    return testing_support::lan_tls_exchange("127.0.0.1", lan_port, *lan::serve_lan_ca_certificate(temp.path()),
                                             "office-pc", request);
  }
  Session session;
  std::uint16_t lan_port = testing_support::unused_port(INADDR_ANY);
  ScopedEnv computer{"COMPUTERNAME", "office-pc"};
  ScopedEnv not_headless{"ORVI_ACCESS_HEADLESS", std::nullopt};
};

TEST_F(LanConsole, SwitchedOnFromTheConsoleItServesSignInsForItsOwnHostName) {
  const std::string auth = "Cookie: " + session.cookie + "\r\nX-CSRF-Token: " + session.csrf + "\r\n";
  EXPECT_EQ(get("/lan/ca.cer").status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(get("/lan/ca.cer").body, "尚未產生憑證");

  server::start_lan_https_listener(temp.path());
  const auto saved = post("/api/lan/save", "enabled=1&port=" + std::to_string(lan_port), auth);
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"已開啟內網存取；幾秒內生效"})");

  const std::string host = "office-pc:" + std::to_string(lan_port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  testing_support::LanTlsReply health;
  while (std::chrono::steady_clock::now() < deadline) {
    if (lan::serve_lan_ca_certificate(temp.path())) {
      health = over_lan("GET /api/health HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
      if (health.handshake_ok) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(health.handshake_ok);
  EXPECT_EQ(health.verify_error, "");
  EXPECT_EQ(health.reply.status_line, "HTTP/1.1 200 OK");

  const std::string login = "username=admin&password=correct-horse-battery";
  auto sign_in = [&](const std::string& as_host) {
    return over_lan("POST /api/auth/login HTTP/1.1\r\nHost: " + as_host + "\r\nOrigin: https://" + as_host +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(login.size()) + "\r\n\r\n" + login);
  };
  const auto signed_in = sign_in(host);
  EXPECT_EQ(signed_in.reply.status_line, "HTTP/1.1 200 OK") << signed_in.reply.body;
  EXPECT_EQ(signed_in.reply.headers.count("set-cookie"), 1u);
  const auto refused = sign_in("intruder.example:" + std::to_string(lan_port));
  EXPECT_EQ(refused.reply.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_NE(refused.reply.body.find("Host 不受信任"), std::string::npos);

  const auto root = get("/lan/ca.cer");
  EXPECT_EQ(root.head, "HTTP/1.1 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n"
                       "Content-Disposition: attachment; filename=\"orvi-access-root.cer\"\r\nContent-Length: " +
                           std::to_string(root.body.size()) +
                           "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n");
  EXPECT_EQ(root.body, *lan::serve_lan_ca_certificate(temp.path()));
  // With a query it is no download: the session gate answers.
  EXPECT_EQ(get("/lan/ca.cer?x=1").status_line, "HTTP/1.1 401 Unauthorized");

  const auto off = post("/api/lan/save", "enabled=0&port=" + std::to_string(lan_port), auth);
  EXPECT_EQ(off.body, R"({"ok":true,"msg":"已關閉內網存取；幾秒內生效"})");
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
    const int fd = testing_support::connect_tcp("127.0.0.1", lan_port);
    closed = fd < 0;
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(closed);
}

}  // namespace
