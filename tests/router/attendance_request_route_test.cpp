// Attendance requests through the real server: an employee's own account files for itself once
// its self-service switch is open and for nobody else, and an approver without any attendance
// permission decides the requests of the people it approves.
#include <gtest/gtest.h>

#include <string>

#include "auth/sessions.h"
#include "router_fixture.h"
#include "schema/open.h"

namespace {

class AttendanceRequestRoutes : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role,email) VALUES"
                        "(10,'emp','x','viewer','emp@example.com'),(11,'boss','x','viewer','boss@example.com');"
                        "INSERT INTO users(user_no,name) VALUES(41,'員工'),(42,'同事'),(50,'主管');"
                        "INSERT INTO person_identity(user_no,created_at) VALUES(41,'2000-01-01 00:00:00'),"
                        "(42,'2000-01-01 00:00:00'),(50,'2000-01-01 00:00:00');"
                        "INSERT INTO auth_account_people(account_id,user_no) VALUES(10,41),(11,50);"
                        "INSERT INTO approval_overrides(user_no,account_id) VALUES(41,11)"));
    start();
  }

  testing_support::HttpReply post_as(std::int64_t account, const std::string& username, const std::string& target,
                                     const std::string& body) {
    auto login = auth::create_local_session(db, account, username, "viewer");
    EXPECT_TRUE(login);
    return post(target, body,
                "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) +
                    "\r\nX-CSRF-Token: " + login->principal.csrf + "\r\n");
  }
  testing_support::HttpReply file_overtime(std::uint32_t user_no) {
    return post_as(10, "emp", "/api/attendance/overtime/create",
                   "user_no=" + std::to_string(user_no) +
                       "&work_date=2024-03-18&start_time=18:00&end_time=20:00&reason=%E8%B6%95%E5%B7%A5%E5%87%BA%E8%B2%A8");
  }

  db::Db db;
};

TEST_F(AttendanceRequestRoutes, AnEmployeeFilesForItselfOnly) {
  // The overtime switch starts closed.
  const auto closed = file_overtime(41);
  EXPECT_EQ(closed.status_line, "HTTP/1.1 403 Forbidden") << closed.body;

  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('self_service_overtime','1')"));
  const auto other = file_overtime(42);
  EXPECT_EQ(other.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(other.body, R"({"ok":false,"msg":"只能為本人提交加班申請"})");
  const auto own = file_overtime(41);
  EXPECT_EQ(own.status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(own.body.find(R"("msg":"加班申請已送出，等待管理者覆核")"), std::string::npos) << own.body;
  EXPECT_EQ(**db.query_int("SELECT COUNT(*) FROM attendance_overtime_requests WHERE user_no=41"), 1);

  // The approver decides it without any permission of its own; the staff route stays closed to it.
  const auto staff = post_as(11, "boss", "/api/attendance/overtime/review", "id=1&decision=approved");
  EXPECT_EQ(staff.status_line, "HTTP/1.1 403 Forbidden") << staff.body;
  const auto decided = post_as(11, "boss", "/api/attendance/manager/review", "id=1&kind=overtime&decision=approved");
  EXPECT_EQ(decided.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(decided.body, R"({"ok":true,"msg":"已核准"})");
}

}  // namespace
