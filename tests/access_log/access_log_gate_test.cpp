// The access-log routes behind the real router: the permission gate and the account scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/sessions.h"
#include "schema/open.h"
#include "router/router_fixture.h"
#include "base/json.h"

namespace {

class AccessLogGate : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    // Positions 5 to 8, one admission each.
    ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name) VALUES(5,'五'),(6,'六'),(7,'七'),(8,'八');"
                        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,source_device,port) "
                        "SELECT '2025-03-01 08:00:00','2025-03-01 08:00:00',1,11,'允許｜刷卡',user_no,'A@1',user_no FROM users;"));
    start();
  }

  // A signed-in account with one group holding `permissions` and `denied`; its session cookie.
  std::string account(const std::string& name, const std::string& role, std::vector<std::string> permissions,
                      std::vector<std::string> denied = {}, std::optional<int> user_no = {}) {
    EXPECT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES(?1,'x',?2)", name, role));
    const std::int64_t id = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO auth_groups(name) VALUES(?1)", "g-" + name));
    const std::int64_t group = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, group));
    for (const auto& p : permissions)
      EXPECT_TRUE(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group, p));
    for (const auto& d : denied)
      EXPECT_TRUE(db.run("INSERT INTO auth_group_denied(group_id,item) VALUES(?1,?2)", group, d));
    if (user_no) {
      EXPECT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", id, *user_no));
    }
    auto login = auth::create_local_session(db, id, name, role);
    EXPECT_TRUE(login) << login.error();
    return "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n";
  }

  db::Db db;
};

TEST_F(AccessLogGate, EachAccountSeesWhatItsScopeAllows) {
  struct Case {
    const char* what;
    std::string cookie;
    const char* log_status;
    std::int64_t row_user;  // the one record listed for user_no=6; 0 when refused
    const char* report_status;
  } cases[] = {
      {"access holder", account("door", "viewer", {"access"}), "200 OK", 6, "200 OK"},
      {"plain viewer", account("look", "viewer", {}), "200 OK", 6, "403 Forbidden"},
      {"denied log.all, linked", account("own", "viewer", {"access"}, {"log.all"}, 5), "200 OK", 5, "200 OK"},
      {"employee without permissions", account("emp", "viewer", {}, {}, 7), "200 OK", 7, "403 Forbidden"},
      {"denied log.all, no person", account("none", "viewer", {"access"}, {"log.all"}), "403 Forbidden", 0,
       "403 Forbidden"},
      {"administrator role without any permission", account("bare", "admin", {}), "403 Forbidden", 0,
       "403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // user_no=6 narrows only the accounts that see everything.
    const auto log = get("/api/access/log?user_no=6&from=2025-03-01&to=2025-03-01", c.cookie);
    EXPECT_EQ(log.status_line, std::string("HTTP/1.1 ") + c.log_status) << log.body;
    if (c.row_user) {
      auto v = base::json::parse(log.body);
      ASSERT_TRUE(v) << log.body;
      EXPECT_EQ(v->find("total")->as_int64(), 1);
      EXPECT_EQ(v->find("rows")->array.at(0).find("user_no")->as_int64(), c.row_user);
    }
    EXPECT_EQ(get("/api/access/log/options", c.cookie).status_line, std::string("HTTP/1.1 ") + c.log_status);
    EXPECT_EQ(get("/api/access/log/xlsx", c.cookie).status_line, std::string("HTTP/1.1 ") + c.log_status);
    EXPECT_EQ(get("/api/reports/access", c.cookie).status_line, std::string("HTTP/1.1 ") + c.report_status);
  }
  // The report of an access holder whose denied items hold log.all lists only its own records too.
  auto report = base::json::parse(get("/api/reports/access", account("own3", "viewer", {"access"}, {"log.all"}, 6)).body);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->find("total")->as_int64(), 1);
  EXPECT_EQ(report->find("rows")->array.at(0).find("user_no")->as_int64(), 6);
}

TEST_F(AccessLogGate, PreferencesRoundTripThroughTheRouter) {
  const std::string cookie = account("door", "viewer", {"access"});
  auto me = base::json::parse(get("/api/auth/me", cookie).body);
  ASSERT_TRUE(me);
  const std::string csrf = me->find("csrf")->text;
  const auto saved = post("/api/prefs/save", "key=access_log_columns&value=seq%2Cname", cookie + "X-CSRF-Token: " + csrf + "\r\n");
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"已儲存"})");
  EXPECT_EQ(get("/api/prefs?key=access_log_columns", cookie).body,
            R"({"key":"access_log_columns","ok":true,"value":"seq,name"})");
}

}  // namespace
