// The time-zone workspace routes through the real router: sign-in, the JSON payload, the audit
// row of an applied edit, and the pending list.
#include "api/timezone_routes.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "router/router_fixture.h"
#include "support/api_call.h"

namespace {

namespace json = base::json;
using testing_support::form_encode;

// Requests go over HTTP to a running server with a signed-in admin. Reads send the session cookie;
// posts also send the CSRF token. Database checks open their own connection to the same file.
class TimezoneWorkspaceRoutes : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    const Session admin = set_up_first_admin();
    // Later posts need this token, so a failed sign-in stops the test here instead of showing up
    // as odd replies further on.
    ASSERT_FALSE(admin.csrf.empty());
    cookie = admin.cookie;
    csrf = admin.csrf;
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db->exec("INSERT INTO time_zones(idx,name,link,days) VALUES(1,'日班',127,'0,0,480,1080,0,0,0,0,0,0,0,0,0,0')"));
  }
  testing_support::HttpReply edit(const std::string& payload) {
    return post("/api/timezones/edit", "payload=" + form_encode(payload),
                "Cookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\n");
  }
  // An applied edit can change the token, so it is fetched again for each edit. An unreadable
  // workspace gives an empty string.
  std::string token() {
    auto w = json::parse(get("/api/timezones/workspace", "Cookie: " + cookie + "\r\n").body);
    return w && w->find("token") ? w->find("token")->text : "";
  }
  // Matches the success text as well, so a refused edit is not counted. The target column holds
  // the operation's name.
  std::int64_t audited(const std::string& target) {
    auto db = schema::open_db(temp.path());
    return db->query_int("SELECT COUNT(*) FROM auth_audit WHERE action='timezones_edit' AND target=?1 AND "
                         "outcome='時段設定已在電腦更新'",
                         target)
        ->value_or(-1);
  }
  std::string cookie, csrf;
};

TEST_F(TimezoneWorkspaceRoutes, AppliedEditsAreAuditedPreviewsAndLoadsAreNot) {
  EXPECT_EQ(get("/api/timezones/workspace").body, R"({"ok":false,"msg":"請先登入"})");
  auto workspace = get("/api/timezones/workspace", "Cookie: " + cookie + "\r\n");
  EXPECT_EQ(workspace.status_line, "HTTP/1.1 200 OK");
  // Position 0 makes this a prefix check; the snapshot that follows is left open.
  EXPECT_EQ(workspace.body.find(R"({"limits":{"E":63,"H":11},"members":[],"ok":true,"plans":[],"retired":{},"snapshot":)"), 0u)
      << workspace.body;

  // An empty payload is not valid JSON, yet the reply must still be JSON with ok false.
  auto empty = edit("");
  EXPECT_EQ(json::parse(empty.body)->find("ok")->boolean, false);
  // Zone 1 is the only one stored, so its copy lands on index 2. The preview reports that change
  // but writes no audit row.
  auto previewed = edit(R"({"op":"copy","root":1,"preview":true,"token":")" + token() + R"("})");
  EXPECT_NE(previewed.body.find(R"("changed":[2])"), std::string::npos) << previewed.body;
  EXPECT_EQ(audited("copy"), 0);
  // A preview given as a text is not a preview.
  auto applied = edit(R"({"op":"copy","root":1,"preview":"true","token":")" + token() + R"("})");
  // The copy gets index 2 again, which shows that the preview stored nothing.
  EXPECT_NE(applied.body.find(R"("selected":2)"), std::string::npos) << applied.body;
  EXPECT_EQ(audited("copy"), 1);
  // A token that does not match the current state is refused, and the audit count below stays at
  // one.
  EXPECT_EQ(edit(R"({"op":"copy","root":1,"token":"old"})").body,
            R"({"ok":false,"msg":"資料已在其他頁面變更，請重新載入再操作；草稿尚未覆蓋"})");
  EXPECT_EQ(audited("copy"), 1);
  // Saving a plan sends the current token and is audited; loading it sends none and leaves no
  // audit row.
  EXPECT_EQ(edit(R"({"op":"plan_save","name":"p","token":")" + token() + R"("})").body, R"({"msg":"方案已更新","ok":true})");
  EXPECT_EQ(edit(R"({"op":"plan_load","id":1})").body.find(R"({"ok":true,"snapshot":{"editors":[],"zones":[)"), 0u);
  EXPECT_EQ(audited("plan_save"), 1);
  EXPECT_EQ(audited("plan_load"), 0);

  EXPECT_EQ(get("/api/timezones/pending", "Cookie: " + cookie + "\r\n").body, R"({"ok":true,"people":[]})");
  {
    // Holders on a live card machine are listed once each; a retired card machine's are not.
    auto db = schema::open_db(temp.path());
    // User 5 holds two retired zones on the live machine a@1 and must be listed once. User 6 holds
    // one only on b@1, which is retired, and must not appear.
    ASSERT_TRUE(db->exec("INSERT INTO users(user_no,name) VALUES(5,'甲'),(6,'乙');"
                         "INSERT INTO configured_devices(device_key,address,node,name) VALUES('a@1','a',1,'A');"
                         "INSERT INTO configured_devices(device_key,address,node,name,retired_at) "
                         "VALUES('b@1','b',1,'B','2026-01-01');"
                         "INSERT INTO timezone_retired_refs(idx,user_no,device_key) VALUES(9,5,'a@1'),(10,5,'a@1'),(9,6,'b@1')"));
  }
  EXPECT_EQ(get("/api/timezones/pending", "Cookie: " + cookie + "\r\n").body, R"({"ok":true,"people":[5]})");
  // The edit path answers posts only; a GET is treated as an unknown path.
  EXPECT_EQ(get("/api/timezones/edit", "Cookie: " + cookie + "\r\n").status_line, "HTTP/1.1 404 Not Found");
  auto file = post("/api/timezones/file", "payload=" + form_encode(R"({"op":"export"})"),
                   "Cookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\n");
  // Two hex digits stand for one byte, so position 60 is byte 30 of the exported file.
  EXPECT_EQ(json::parse(file.body)->find("hex")->text.substr(60, 4), "4000");  // zone 1: END, level 0
}

}  // namespace
