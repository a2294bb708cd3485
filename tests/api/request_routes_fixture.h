// Attendance request routes on the roster fixture's day (2024-03-15, a Friday): employee 12 with
// a planned day shift on Monday 2024-03-18, colleague 13, and the accounts that file and review.
// Account 50 ("主管") approves 12 and 13; account 60 ("考勤") is attendance staff linked to 13.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "attendance/day/day_board_fixture.h"
#include "attendance/workbench/workbench_records.h"
#include "support/api_call.h"

namespace request_test {

using testing_support::ApiCaller;
using testing_support::ApiReply;

inline constexpr char kMonday[] = "2024-03-18";

// A form body from name/value pairs.
inline std::string body(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + testing_support::form_encode(v);
  return out;
}

class RequestRoutesDb : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    person12 = add_person(12, "王小明");
    add_person(13, "李小華");
    add_person(20, "主管");
    exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'admin','x','admin'),(50,'主管','x','viewer'),"
         "(60,'考勤','x','admin'),(70,'員工','x','viewer')");
    exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(50,20),(60,13),(70,12)");
    exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(12,50),(13,50)");
    plan_day(person12, kMonday, {attendance::Shift{"日班", {{540, 1080}}, {}}});
  }

  // The person's workbench day: the shifts given, or a rest day without any.
  void plan_day(std::int64_t person, const std::string& date, std::vector<attendance::Shift> shifts) {
    const attendance::Arrangement a{shifts.empty() ? "rest" : "work", std::move(shifts), ""};
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                       "VALUES(?1,?2,?3,'r',1)",
                       person, date, attendance::write_arrangement_payload(a)));
  }

  // Attendance staff without a linked person, as the default caller is.
  ApiCaller staff() const { return ApiCaller(temp.path()); }
  // An employee's own account: no permissions, linked to the position.
  ApiCaller employee(std::uint32_t user_no = 12, std::int64_t account = 70) const {
    ApiCaller c(temp.path());
    c.account = account;
    c.username = "員工";
    c.role = "viewer";
    c.permissions = {};
    c.user_no = user_no;
    return c;
  }
  ApiCaller approver() const {
    ApiCaller c = employee(20, 50);
    c.username = "主管";
    return c;
  }

  static base::json::Value json(const ApiReply& r) {
    auto v = base::json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : base::json::Value{};
  }
  static std::string msg(const ApiReply& r) { return attendance_test::text_of(json(r), "msg"); }
  std::int64_t count(const std::string& table) { return num("SELECT COUNT(*) FROM " + table); }

  std::int64_t person12 = 0;
};

}  // namespace request_test
