// One database connection per request: the router opens it once, and the session lookup, the
// gate, the active card machines and the handler all work on it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "auth/sessions.h"
#include "router/router.h"
#include "router_fixture.h"

namespace {

class RequestConnection : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start([this](std::unique_ptr<net::Stream> conn, const std::string& path) {
      db::Connect counting = [this, path]() {
        ++opens;
        return schema::open_db(path);
      };
      (void)router::serve_connection(std::move(conn), {.db_path = path, .connect = counting});
    });
  }
  std::atomic<int> opens{0};
};

TEST_F(RequestConnection, ASignedInReadOfThePeoplePageOpensTheDatabaseOnce) {
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES('a','x','admin','a@b.c')"));
  const std::int64_t account = db->last_insert_rowid();
  auto group = db->query_int("SELECT id FROM auth_groups WHERE builtin='system'");
  ASSERT_TRUE(group && *group);
  ASSERT_TRUE(db->run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account, **group));
  ASSERT_TRUE(db->run("INSERT INTO users(user_no,name) VALUES(1,'陳志明'),(2,'林春嬌')"));
  auto login = auth::create_local_session(*db, account, "a", "admin");
  ASSERT_TRUE(login);
  const std::string cookie = "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n";

  opens = 0;
  const auto page = get("/api/users/page?page=1", cookie);
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK") << page.body;
  EXPECT_NE(page.body.find("陳志明"), std::string::npos);
  EXPECT_EQ(opens.load(), 1);

  // A POST too: its two audit rows and the save share the one connection.
  opens = 0;
  const auto saved = post("/api/prefs/save", "key=people_columns&value=name", cookie + "X-CSRF-Token: " +
                                                                                 login->principal.csrf + "\r\n");
  EXPECT_EQ(saved.status_line, "HTTP/1.1 200 OK") << saved.body;
  EXPECT_EQ(opens.load(), 1);
}

}  // namespace
