// The attendance views check no role themselves, so the route gate is their only guard: an
// employee's own account reaches its own requests only, and an approving account without any
// attendance permission reaches the manager's views but not the company-wide ones.
#include <gtest/gtest.h>

#include <string>

#include "auth/sessions.h"
#include "router_fixture.h"
#include "schema/open.h"

namespace {

class AttendanceViewGate : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role,email) VALUES"
                        "(10,'emp','x','viewer','emp@example.com'),(11,'boss','x','viewer','boss@example.com');"
                        "INSERT INTO users(user_no,name) VALUES(41,'員工'),(50,'主管');"
                        "INSERT INTO person_identity(user_no,created_at) VALUES(41,'2000-01-01 00:00:00'),"
                        "(50,'2000-01-01 00:00:00');"
                        "INSERT INTO auth_account_people(account_id,user_no) VALUES(10,41),(11,50);"
                        "INSERT INTO approval_overrides(user_no,account_id) VALUES(41,11)"));
    start();
  }

  std::string status_as(std::int64_t account, const std::string& username, const std::string& target) {
    auto login = auth::create_local_session(db, account, username, "viewer");
    EXPECT_TRUE(login);
    const auto r = get(target, "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n");
    return r.status_line.substr(r.status_line.find(' ') + 1, 3);
  }

  db::Db db;
};

TEST_F(AttendanceViewGate, EachAccountReachesOnlyItsOwnViews) {
  const struct {
    std::string target;
    std::string employee, manager;
  } cases[] = {
      {"/api/attendance/requests/inbox", "403", "403"},
      {"/api/attendance/month?month=2024-03", "403", "403"},
      {"/api/attendance/month-matrix?month=2024-03", "403", "403"},
      {"/api/attendance/manager/queue", "403", "200"},
      {"/api/attendance/manager/day?date=2024-03-05", "403", "200"},
      {"/api/attendance/manager/month?month=2024-03", "403", "200"},
      {"/api/attendance/self/requests", "200", "200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_as(10, "emp", c.target), c.employee) << c.target;
    EXPECT_EQ(status_as(11, "boss", c.target), c.manager) << c.target;
  }
}

}  // namespace
