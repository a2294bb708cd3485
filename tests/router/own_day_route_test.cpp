// The employee's own day through the real server: a linked account without any permission
// reaches it while the "view" switch is on, and meets the self-service gate when it is off.
#include <gtest/gtest.h>

#include <string>

#include "auth/sessions.h"
#include "router_fixture.h"
#include "schema/open.h"

namespace {

class OwnDayRoute : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES('emp','x','viewer',"
                       "'emp@example.com')"));
    // Read at once, because a later INSERT on this connection can change the last row id.
    account = db.last_insert_rowid();
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(41,'員工')"));
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(41,'2000-01-01 00:00:00')"));
    ASSERT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,41)", account));
    start();
  }

  testing_support::HttpReply own_day() {
    // The session is created directly for the account, whose stored password_hash is only 'x'.
    // Each call makes a new one, so the two replies differ by the switch and not by a reused
    // session.
    auto login = auth::create_local_session(db, account, "emp", "viewer");
    EXPECT_TRUE(login);
    // A client sends back only name=value, so the cookie is cut at its first semicolon, before the
    // attributes; without a semicolon npos keeps the whole text.
    return get("/api/attendance/self?date=2024-03-14",
               "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n");
  }

  db::Db db;
  std::int64_t account = 0;
};

TEST_F(OwnDayRoute, TheViewSwitchOpensAndClosesIt) {
  const auto open = own_day();
  EXPECT_EQ(open.status_line, "HTTP/1.1 200 OK") << open.body;
  EXPECT_NE(open.body.find(R"("user_no":41)"), std::string::npos) << open.body;

  // This test wrote no such row before the first request, which was let through. The row is added
  // while the server runs, and the next request must already obey it.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('self_service_view','0')"));
  const auto closed = own_day();
  EXPECT_EQ(closed.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(closed.body, R"({"ok":false,"msg":"員工自助的「查看打卡紀錄」目前未開放，請洽管理者"})");
}

}  // namespace
