// The attendance views check no role themselves, so the route gate is their only guard: an
// employee's own account reaches its own requests only, and an approving account without any
// attendance permission reaches the manager's views but not the company-wide ones. Through the
// router too: each paged view's header order spans its pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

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
    return reply_as(account, username, "viewer", target).status_line.substr(9, 3);
  }
  // The month grid of 120 people evaluates every day of the month: on a busy machine under the
  // sanitizers that takes longer than the usual ten seconds.
  testing_support::HttpReply reply_as(std::int64_t account, const std::string& username, const std::string& role,
                                      const std::string& target) {
    auto login = auth::create_local_session(db, account, username, role);
    EXPECT_TRUE(login);
    if (!login) return {};
    return get(target, "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n", std::chrono::seconds(60));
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

// The attendance pages ask how many holidays each year they show has; attendance staff may read
// that without the access permission that edits the holidays, an employee may not.
TEST_F(AttendanceViewGate, AttendanceStaffCountTheHolidaysOfTheYearsShown) {
  ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role,email) VALUES"
                      "(12,'clerk','x','viewer','clerk@example.com');"
                      "INSERT INTO auth_groups(id,name) VALUES(7,'考勤');"
                      "INSERT INTO auth_group_permissions(group_id,permission) VALUES(7,'attendance');"
                      "INSERT INTO auth_account_groups(account_id,group_id) VALUES(12,7);"
                      "INSERT INTO holiday_dates(date,name) VALUES('2026-01-01','開國紀念日'),('2026-12-25','行憲紀念日')"));
  const auto read = [&](const std::string& query) { return reply_as(12, "clerk", "viewer", "/api/holiday/years?" + query); };
  const auto counted = read("from=2026&to=2027");
  EXPECT_NE(counted.status_line.find(" 200 "), std::string::npos) << counted.status_line;
  EXPECT_EQ(counted.body, R"({"ok":true,"years":[{"year":2026,"days":2},{"year":2027,"days":0}]})");
  for (const char* bad : {"from=2027&to=2026", "from=2026&to=2029", "from=1999&to=2000", "from=2026", "from=x&to=2026"})
    EXPECT_EQ(read(bad).body, R"({"ok":false,"msg":"年份不正確"})") << bad;
  EXPECT_EQ(status_as(10, "emp", "/api/holiday/years?from=2026&to=2026"), "403");
}

// 120 people 員工101 … 員工220 with one to three punches on 2024-03-05, all approved by the
// manager; one waiting request each for 員工101 … 員工160.
TEST_F(AttendanceViewGate, EachPagedViewsHeaderOrderSpansItsPages) {
  ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role,email) VALUES"
                      "(12,'clerk','x','viewer','clerk@example.com');"
                      "INSERT INTO auth_groups(id,name) VALUES(7,'考勤');"
                      "INSERT INTO auth_group_permissions(group_id,permission) VALUES(7,'attendance');"
                      "INSERT INTO auth_account_groups(account_id,group_id) VALUES(12,7)"));
  for (int n = 101; n <= 220; ++n) {
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", n, fmt::format("員工{}", n)));
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2000-01-01 00:00:00')", n));
    ASSERT_TRUE(db.run("INSERT INTO approval_overrides(user_no,account_id) VALUES(?1,11)", n));
    for (int k = 0; k <= n % 3; ++k)
      ASSERT_TRUE(db.run("INSERT INTO punches(user_no,date,time,source) VALUES(?1,'2024-03-05',?2,'')", n,
                         fmt::format("09:0{}", k)));
    if (n <= 160)
      ASSERT_TRUE(db.run("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,"
                         "reason,created_by) VALUES(?1,'2024-03-05','2024-03-05','08:57','in','r',1)",
                         n));
  }
  const struct {
    std::int64_t account;
    std::string username, target, list;
    std::size_t page_size;
  } cases[] = {
      {12, "clerk", "/api/attendance/day?date=2024-03-05&sort=name&desc=1", "rows", 100},
      {11, "boss", "/api/attendance/manager/day?date=2024-03-05&sort=name&desc=1", "rows", 100},
      {12, "clerk", "/api/attendance/month?month=2024-03&sort=name&desc=1", "rows", 100},
      {12, "clerk", "/api/attendance/month-matrix?month=2024-03&sort=name&desc=1", "people", 100},
      {11, "boss", "/api/attendance/manager/month?month=2024-03&sort=name&desc=1", "rows", 100},
      {12, "clerk", "/api/attendance/requests/inbox?sort=person&desc=1", "rows", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<int> numbers;
    std::size_t served = 0, first_page = 0;
    for (const char* page : {"1", "2"}) {
      const auto reply = reply_as(c.account, c.username, "viewer", c.target + "&page=" + page);
      ASSERT_NE(reply.status_line.find(" 200 "), std::string::npos) << reply.status_line << reply.body;
      const auto v = base::json::parse(reply.body);
      ASSERT_TRUE(v) << reply.body;
      const auto& rows = v->find(c.list)->array;
      (first_page ? served : first_page) = rows.size();
      for (const auto& r : rows) {
        const std::string name = r.find("name")->text;
        if (name.size() > 6 && name.starts_with("員工")) numbers.push_back(std::stoi(name.substr(6)));
      }
    }
    EXPECT_EQ(first_page, c.page_size);
    EXPECT_GT(served, 0u);
    // Page 2 goes on where page 1 stopped, each person once, highest number first.
    std::vector<int> expected;
    for (int n = c.page_size == 50 ? 160 : 220; n >= 101; --n) expected.push_back(n);
    EXPECT_EQ(numbers, expected);
  }
}

}  // namespace
