// The cloud routes against the fake cloud service: the public dealer card and images, the dealer
// code lookup, sync and feedback answers, the custom host's audit rows, the cloud page's document,
// and through the real router the permission gate and a heartbeat that holds the cloud state lock.
#include "api/cloud_routes.h"

#include "api/cloud_backup_routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cloud/brand.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/heartbeat.h"
#include "crypto/sha256.h"
#include "router/router_fixture.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

namespace json = base::json;
using testing_support::ApiCaller;
using testing_support::CloudAnswer;
using testing_support::CloudRequest;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "logo-bytes";

cloud::State registered() {
  cloud::State s;
  s.site_id = "site-1";
  s.secret = "secret-1";
  return s;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> audit_rows(const std::string& db_path) {
  auto db = schema::open_db(db_path);
  std::vector<std::string> out;
  auto rows = db->query_rows("SELECT action,target,outcome FROM auth_audit ORDER BY id");
  for (const auto& r : *rows)
    out.push_back(r[0].s + " " + r[1].s + " " + r[2].s);
  return out;
}

class CloudRoutes : public ::testing::Test {
 protected:
  FakeCloud fake;
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  testing_support::TempDb temp;
  ApiCaller caller{temp.path()};
  void register_site(cloud::State s = registered()) { ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s)); }
};

TEST_F(CloudRoutes, DealerCardAndItsImages) {
  EXPECT_EQ(caller.get(api::show_brand_card, "/api/brand").body,
            R"({"email":"","line":"","line_qr":false,"logo":false,"name":"","ok":true,"phone":"","v":""})");

  cloud::State s = registered();
  const std::string digest = crypto::sha256_hex(kPng);
  s.brand = json::Object{{"email", "d@example.com"}, {"line", "@dealer"}, {"line_qr", std::string(64, 'b')},
                         {"logo", digest},          {"name", "經銷商"},   {"phone", "02-1234"}};
  register_site(s);
  write_file(cloud::brand_image_path(temp.path(), "logo"), kPng);
  const std::string card = R"({"email":"d@example.com","line":"@dealer","line_qr":false,"logo":)";
  const std::string tail = R"(,"name":"經銷商","ok":true,"phone":"02-1234","v":")" + digest.substr(0, 8) + "bbbbbbbb\"}";
  EXPECT_EQ(caller.get(api::show_brand_card, "/api/brand").body, card + "true" + tail);

  auto image = caller.get(api::show_brand_image, "/api/brand/image?kind=logo&v=2");
  EXPECT_EQ(image.status, "200 OK");
  EXPECT_EQ(image.content_type, "image/png");
  EXPECT_EQ(image.body, kPng);
  for (const std::string target : {"/api/brand/image?kind=LOGO", "/api/brand/image", "/api/brand/image?kind=line_qr",
                                   "/api/brand/image?kind=logo2"}) {
    auto refused = caller.get(api::show_brand_image, target);
    EXPECT_EQ(refused.status, "404 Not Found") << target;
    EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(refused.body, "沒有這張圖");
  }
  // A file that no longer matches its digest is neither announced nor served.
  write_file(cloud::brand_image_path(temp.path(), "logo"), kPng + "x");
  EXPECT_EQ(caller.get(api::show_brand_card, "/api/brand").body, card + "false" + tail);
  EXPECT_EQ(caller.get(api::show_brand_image, "/api/brand/image?kind=logo").status, "404 Not Found");
}

TEST(DealerLookup, CodesAnswersAndFallbacks) {
  FakeCloud fake("");  // the lookup carries no site token
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  for (std::string_view code : {"ab", "abcdefghijklm", "ab-cd", "", "   "}) {
    auto r = cloud::lookup_dealer_code(code);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "查不到這個代碼") << code;
  }
  EXPECT_TRUE(fake.requests().empty());

  struct Case {
    CloudAnswer answer;
    std::expected<std::string, std::string> result;
  };
  const Case cases[] = {
      {{200, R"({"ok":true,"name":"好門禁"})"}, "好門禁"},
      {{404, R"({"ok":false,"msg":"別的話"})"}, std::unexpected("查不到這個代碼")},
      {{503, R"({"ok":false,"msg":"維護中"})"}, std::unexpected("維護中")},
      {{500, "not json"}, std::unexpected("暫時查不到，請稍後再試")},
      {{200, R"({"ok":true,"name":7})"}, std::unexpected("暫時查不到，請稍後再試")},
      {{200, R"({"ok":false,"msg":"停用"})"}, std::unexpected("停用")},
  };
  for (const Case& c : cases) {
    fake.script(c.answer);
    auto got = cloud::lookup_dealer_code("  Abc12 ");
    const std::expected<std::string, std::string> said =
        got ? std::expected<std::string, std::string>(*got) : std::unexpected(got.error().text);
    EXPECT_EQ(said, c.result) << c.answer.body;
  }
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/v1/dealer?code=Abc12");
  EXPECT_FALSE(requests[0].has_header("authorization"));

  fake.script({200, R"({"ok":true,"name":"好門禁"})"});
  testing_support::TempDb temp;
  ApiCaller caller(temp.path());
  EXPECT_EQ(caller.get(api::look_up_dealer_code, "/api/cloud/dealer?code=abc&x=1").body,
            R"({"name":"好門禁","ok":true})");
  EXPECT_EQ(caller.get(api::look_up_dealer_code, "/api/cloud/dealer?code=a").body,
            R"({"ok":false,"msg":"查不到這個代碼"})");
}

TEST_F(CloudRoutes, SyncAndFeedbackAnswers) {
  const std::string not_registered =
      R"({"field":"","msg":"尚未註冊雲端服務","ok":false,"old_email":"","step":""})";
  auto sync = caller.post(api::sync_with_cloud, "/api/cloud/sync", "");
  EXPECT_EQ(sync.status, "400 Bad Request");
  EXPECT_EQ(sync.body, not_registered);
  register_site();
  EXPECT_EQ(caller.post(api::sync_with_cloud, "/api/cloud/sync", "").body, R"({"ok":true,"msg":"已和雲端服務同步"})");

  struct Case {
    std::string form;
    std::string msg;
  };
  const Case refused[] = {
      {"subject=%20%20&message=ab", "請填寫主旨"},
      {"subject=%E9%96%80&message=%20%E4%B8%80%E4%BA%8C%E4%B8%89%E5%9B%9B%20", "請填寫至少 5 個字的詳細說明"},
  };
  const std::size_t before = fake.requests().size();
  for (const Case& c : refused) {
    auto r = caller.post(api::send_cloud_feedback, "/api/cloud/feedback", c.form);
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_EQ(r.body, R"({"field":"","msg":")" + c.msg + R"(","ok":false,"old_email":"","step":""})");
  }
  EXPECT_EQ(fake.requests().size(), before);
  fake.script({200, R"({"ok":true,"msg":"已收到"})"});
  auto sent = caller.post(api::send_cloud_feedback, "/api/cloud/feedback",
                          "kind=bug&subject=%20%E9%96%80%20&message=%E4%B8%80%E4%BA%8C%E4%B8%89%E5%9B%9B%E4%BA%94"
                          "&email=%20a%40b.c&diag=x");
  EXPECT_EQ(sent.body, R"({"ok":true,"msg":"已收到"})");
  auto last = fake.requests().back();
  EXPECT_EQ(last.path, "/api/v1/feedback");
  EXPECT_EQ(last.body, R"({"contact":"","diag":"x","email":"a@b.c","kind":"bug","message":"一二三四五","phone":"",)"
                       R"("subject":"門"})");
}

TEST_F(CloudRoutes, CustomHostRequestsAndTheirAuditRows) {
  register_site();
  fake.script({200, R"({"ok":true,"remote":{"custom":{"host":"Door.Example","status":"pending"}}})"});
  auto set = caller.post(api::request_cloud_custom_host, "/api/cloud/custom-host", "hostname=%20Door.Example%20");
  EXPECT_EQ(set.body, R"({"ok":true,"msg":"完成"})");
  EXPECT_EQ(cloud::json_str_field(cloud::load_cloud_state(temp.path())->remote_custom, "host"), "door.example");
  fake.script({200, R"({"ok":true,"msg":"重新檢查中"})"});
  EXPECT_EQ(caller.post(api::request_cloud_custom_host, "/api/cloud/custom-host", "refresh=1&hostname=x").body,
            R"({"ok":true,"msg":"重新檢查中"})");
  fake.script({200, R"({"ok":false})"});
  auto removal = caller.post(api::request_cloud_custom_host, "/api/cloud/custom-host", "hostname=%20%20&refresh=true");
  EXPECT_EQ(removal.status, "400 Bad Request");
  EXPECT_EQ(removal.body, R"({"ok":false,"msg":"雲端服務拒絕了這個要求"})");

  std::vector<std::string> bodies;
  for (const auto& r : fake.requests()) bodies.push_back(r.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"hostname":"Door.Example"})", R"({"refresh":true})",
                                              R"({"hostname":""})"}));
  EXPECT_EQ(audit_rows(temp.path()), (std::vector<std::string>{"cloud_custom_host host=Door.Example ok",
                                                               "cloud_custom_host host= failed"}));
  // A refusal by the cloud leaves the heartbeat's retry bookkeeping alone.
  EXPECT_EQ(cloud::load_cloud_state(temp.path())->last_error, "");
}

TEST_F(CloudRoutes, CloudPageDocument) {
  auto doc = json::parse(caller.get(api::show_cloud_status, "/api/cloud").body);
  ASSERT_TRUE(doc);
  std::vector<std::string> members;
  for (const auto& [name, _] : doc->object) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"hw_code", "local_company_name", "ok", "registered", "scenario",
                                               "test_server"}));
  EXPECT_EQ(json::dump(*doc->find("test_server")), "true");

  cloud::State s = registered();
  s.tunnel_token = "tunnel-secret";
  s.remote_port = 7443;
  s.connector_manifest = "version=1.2.3";  // unsigned: no version is shown
  register_site(s);
  {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db->exec("INSERT INTO app_settings(key,value) VALUES('support_group','x'),('support_lan','yes')"));
  }
  const std::string body = caller.get(api::show_cloud_status, "/api/cloud").body;
  EXPECT_EQ(body.find("secret-1"), std::string::npos);
  EXPECT_EQ(body.find("tunnel-secret"), std::string::npos);
  doc = json::parse(body);
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::dump(*doc->find("remote")),
            R"({"branch_enabled":false,"connector_version":"","detail":"","enabled":false,"host":"","phase":"off",)"
            R"("port":0,"port_setting":7443})");
  EXPECT_EQ(json::dump(*doc->find("custom")), "null");
  EXPECT_EQ(json::dump(*doc->find("support_enabled")), "true");
  EXPECT_EQ(json::dump(*doc->find("support_group")), "null");
  EXPECT_EQ(json::dump(*doc->find("support_lan")), "false");
  const json::Value* groups = doc->find("support_groups");
  ASSERT_TRUE(groups && !groups->array.empty());
  EXPECT_EQ(json::dump(*groups->array[0].find("system")), "true");

  // A database that cannot be opened still gives the page with the defaults.
  caller.before_call = [](api::RequestContext& ctx) {
    ctx.connect = [] { return db::Result<db::Db>(std::unexpected(db::Error{})); };
  };
  doc = json::parse(caller.get(api::show_cloud_status, "/api/cloud").body);
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::dump(*doc->find("support_enabled")) + json::dump(*doc->find("support_group")) +
                json::dump(*doc->find("support_lan")) + json::dump(*doc->find("support_groups")),
            "falsenullfalse[]");
}

TEST_F(CloudRoutes, CloudBackupRoutesAnswerAndAudit) {
  EXPECT_EQ(caller.get(api::show_cloud_backup, "/api/backups/cloud").body, R"({"ok":true,"registered":false})");
  register_site();
  auto on = caller.post(api::save_cloud_backup_settings, "/api/backups/cloud/settings", "enabled=1&keep=3");
  EXPECT_EQ(on.body, R"({"ok":true,"msg":"已開啟雲端備份，幾分鐘內會上傳最近一份每日備份"})");
  auto bad = caller.post(api::save_cloud_backup_settings, "/api/backups/cloud/settings", "enabled=true&keep=101");
  EXPECT_EQ(bad.status, "400 Bad Request");
  EXPECT_EQ(bad.body, R"({"ok":false,"msg":"保留份數請輸入 1～100"})");
  auto fetch = caller.post(api::fetch_cloud_backup, "/api/backups/cloud/fetch", "day=2026-02-30");
  EXPECT_EQ(fetch.body, R"({"ok":false,"msg":"備份日期格式不正確"})");
  auto upload = caller.post(api::upload_cloud_backup, "/api/backups/cloud/upload", "");
  EXPECT_TRUE(json::parse(upload.body)->find("msg")->text.starts_with("已上傳到雲端（")) << upload.body;
  EXPECT_EQ(audit_rows(temp.path()),
            (std::vector<std::string>{"cloud_backup_on keep=3 ok", "cloud_backup_off keep=101 failed",
                                      "cloud_backup_fetch day=2026-02-30 failed", "cloud_backup_upload  ok"}));
}

class CloudRoutesThroughRouter : public router_test::RouterServer {
 protected:
  FakeCloud fake;
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  void SetUp() override {
    RouterServer::SetUp();
    start();
  }
  std::string headers(const Session& s) { return "Cookie: " + s.cookie + "\r\nX-CSRF-Token: " + s.csrf + "\r\n"; }
};

TEST_F(CloudRoutesThroughRouter, WithoutTheSystemPermissionTheCloudSeesNothing) {
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), registered()));
  const Session admin = set_up_first_admin();
  ASSERT_EQ(post("/api/auth/account/save",
                 "username=viewer1&password=viewer-password-1&role=viewer&enabled=1&email=v%40example.com",
                 headers(admin))
                .body,
            R"({"ok":true,"msg":"帳號已建立"})");
  auto login = post("/api/auth/login", "username=viewer1&password=viewer-password-1");
  Session viewer;
  viewer.cookie = login.headers["set-cookie"].substr(0, login.headers["set-cookie"].find(';'));
  viewer.csrf = json::parse(get("/api/auth/me", "Cookie: " + viewer.cookie + "\r\n").body)->find("csrf")->text;
  for (const std::string path : {"/api/cloud/custom-host", "/api/cloud/sync", "/api/cloud/feedback"}) {
    auto r = post(path, "hostname=a.example&subject=abc&message=abcdef", headers(viewer));
    EXPECT_EQ(r.status_line, "HTTP/1.1 403 Forbidden") << path;
  }
  EXPECT_EQ(get("/api/cloud/dealer?code=abc", "Cookie: " + viewer.cookie + "\r\n").status_line,
            "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(fake.requests().empty());
  // The dealer card needs no session at all.
  EXPECT_EQ(get("/api/brand").status_line, "HTTP/1.1 200 OK");
}

TEST_F(CloudRoutesThroughRouter, AHeldHeartbeatMakesTheOtherChangesWaitAndAllThreeLand) {
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), registered()));
  const Session admin = set_up_first_admin();
  fake.set_handler([](const CloudRequest& r) -> std::optional<CloudAnswer> {
    if (r.path == "/api/v1/heartbeat") {
      CloudAnswer slow{200, R"({"ok":true,"params":{"heartbeat_hours":9}})"};
      slow.delay = std::chrono::seconds(5);
      return slow;
    }
    return CloudAnswer{200, R"({"ok":true,"remote":{"custom":{"host":"door.example"}}})"};
  });
  std::thread sync([&] { EXPECT_EQ(post("/api/cloud/sync", "", headers(admin)).status_line, "HTTP/1.1 200 OK"); });
  ASSERT_TRUE(fake.wait_for_requests(1));
  std::thread backup_switch([&] {
    EXPECT_EQ(post("/api/backups/cloud/settings", "enabled=1&keep=2", headers(admin)).status_line, "HTTP/1.1 200 OK");
  });
  auto host = post("/api/cloud/custom-host", "hostname=door.example", headers(admin));
  backup_switch.join();
  sync.join();
  EXPECT_EQ(host.body, R"({"ok":true,"msg":"完成"})");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/api/v1/custom-host");
  auto state = cloud::load_cloud_state(temp.path());
  EXPECT_EQ(state->heartbeat_hours, 9u);
  EXPECT_EQ(cloud::json_str_field(state->remote_custom, "host"), "door.example");
  EXPECT_TRUE(state->backup_enabled);
  EXPECT_EQ(state->backup_keep, 2u);
}

}  // namespace
