// The attendance request lists, called as the route chain calls them.
#include <gtest/gtest.h>

#include "api/attendance_routes.h"
#include "attendance/attendance_fixture.h"
#include "base/json.h"
#include "support/api_call.h"
#include "support/table_gone.h"

namespace {

using testing_support::ApiCaller;

// A named array with static storage can be a template argument, as with_table_gone needs below; a
// string literal cannot.
constexpr char kLeaveRequestsTable[] = "attendance_leave_requests";

// The tests store requests directly and read them back through the list route, so a row may hold
// any status or a person who does not exist.
class LeaveList : public attendance_test::AttendanceDb {
 protected:
  // The query is appended as it stands, so special characters must already be percent-encoded.
  testing_support::ApiReply get(const std::string& query) {
    return ApiCaller(temp.path()).get(api::list_leave_requests, "/api/attendance/leaves?" + query);
  }
  // Returns a copy of the rows, or an empty Value when the body does not parse. It uses EXPECT
  // because gtest's ASSERT works only in functions that return void.
  base::json::Value rows_of(const testing_support::ApiReply& r) {
    EXPECT_EQ(r.status, "200 OK") << r.body;
    auto v = base::json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v->find("rows") : base::json::Value();
  }
  // The returned row id lets a test look for this very request in the answer.
  std::int64_t request(std::uint32_t user_no, const char* from, const char* to, const char* status) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                       "requested_by) VALUES(?1,?2,?3,'annual','家事',?4,1)",
                       user_no, from, to, status));
    return db.last_insert_rowid();
  }
};

TEST_F(LeaveList, AMonthListsOverlappingRequestsPendingFirstLatestFirst) {
  add_person(1, "王小明");
  add_person(2, "前任");
  // The 600 rows start on 1 to 29 February, as i%29 runs from 0 to 28 and 2024 is a leap year. The
  // statuses take turns through i%3, which gives 200 of each.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) "
       "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by) "
       "SELECT 1,date('2024-02-01','+'||(i%29)||' days'),date('2024-02-01','+'||(i%29)||' days'),'sick','r',"
       "CASE i%3 WHEN 0 THEN 'pending' WHEN 1 THEN 'approved' ELSE 'rejected' END,1 FROM n");
  // Starts before February but reaches into it. As the pending request with the earliest start it
  // comes last in its group, yet still ahead of the cap.
  const auto spanning = request(1, "2024-01-28", "2024-02-03", "pending");
  const auto former = request(2, "2024-02-15", "2024-02-15", "pending");
  // Must follow the insert: the request made before the position changed hands belongs to the
  // former occupant.
  reuse_position(2);
  request(1, "2024-01-20", "2024-01-31", "pending");  // ends before the month

  const auto rows = rows_of(get("month=2024-02"));
  // 601 requests qualify: 201 pending with the spanning one, 200 approved and 200 rejected. The
  // list stops at 500.
  ASSERT_EQ(rows.array.size(), 500u);
  auto rank = [](const std::string& s) { return s == "pending" ? 0 : s == "approved" ? 1 : 2; };
  bool spanning_listed = false;
  for (std::size_t i = 0; i < rows.array.size(); ++i) {
    const auto& r = rows.array[i];
    const auto id = *r.find("id")->as_int64();
    EXPECT_NE(id, former) << "a former occupant's request";
    spanning_listed |= id == spanning;
    if (i == 0) continue;
    const auto& prev = rows.array[i - 1];
    const int a = rank(prev.find("status")->text), b = rank(r.find("status")->text);
    ASSERT_LE(a, b) << i;
    if (a == b) {
      // Within one status the later start comes first, and on equal starts the higher id. The
      // dates are YYYY-MM-DD, so comparing texts compares dates.
      const auto& pd = prev.find("start_date")->text;
      const auto& d = r.find("start_date")->text;
      ASSERT_TRUE(pd > d || (pd == d && *prev.find("id")->as_int64() > id)) << i;
    }
  }
  EXPECT_TRUE(spanning_listed);
  EXPECT_EQ(rows.array[0].find("status")->text, "pending");
  // Pending and approved fill the first 401 places, so the last 99 are rejected ones.
  EXPECT_EQ(rows.array[499].find("status")->text, "rejected");
}

TEST_F(LeaveList, RowsCarryTheirWordingAndAccounts) {
  add_person(1, "王小明");
  // Account 1 files the request and account 2 reviews it; the answer shows their user names
  // instead of the ids.
  exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'clerk','x','admin'),(2,'boss','x','admin')");
  exec("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by,"
       "reviewed_by,reviewed_at,review_note,duration_kind,part,created_at) VALUES(1,'2024-03-04','2024-03-04',"
       "'menstrual','\"痛\"','approved',1,2,'2024-03-03 10:00:00','ok','half_day','pm','2024-03-01 09:00:00')");
  // Neither position 9 nor account 7 exists, so name and requester come back as empty texts and
  // the row is still listed. Kind and stage are left to the table's defaults, shown as a full day
  // at stage 1.
  exec("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by,"
       "created_at) VALUES(9,'2024-03-04','2024-03-04','other','x','pending',7,'2024-03-01 08:00:00')");
  const auto r = get("date=2024-03-04");
  // The second row inserted comes first because it is pending. Whole-body comparison also covers
  // the escaped quotes in the reason.
  EXPECT_EQ(r.body,
            R"({"from":"2024-03-04","ok":true,"rows":[)"
            R"({"created_at":"2024-03-01 08:00:00","detail":"其他 · 整日","duration_kind":"full_day",)"
            R"("end_date":"2024-03-04","end_time":"","id":2,"leave_label":"其他","leave_type":"other","name":"",)"
            R"("part":"","reason":"x","requester":"","review_note":"","reviewed_at":"","reviewer":"","stage":1,)"
            R"("start_date":"2024-03-04","start_time":"","status":"pending","user_no":9,"work_date":"2024-03-04"},)"
            R"({"created_at":"2024-03-01 09:00:00","detail":"生理假 · 下午半日","duration_kind":"half_day",)"
            R"("end_date":"2024-03-04","end_time":"","id":1,"leave_label":"生理假","leave_type":"menstrual",)"
            R"("name":"王小明","part":"pm","reason":"\"痛\"","requester":"clerk","review_note":"ok",)"
            R"("reviewed_at":"2024-03-03 10:00:00","reviewer":"boss","stage":1,"start_date":"2024-03-04",)"
            R"("start_time":"","status":"approved","user_no":1,"work_date":"2024-03-04"}],"to":"2024-03-04"})");
}

// Half a range is refused even beside a valid month. The limit counts the days between the two
// dates: 2024-01-01 to 2025-01-02 is 367 and refused, while the request after the loop spans 366
// and passes.
TEST_F(LeaveList, RangesAreCheckedBeforeAnythingIsRead) {
  struct Case {
    const char* query;
    const char* msg;
  } cases[] = {
      {"from=2024-03-01", "自訂區間請同時填寫起訖日期"},
      {"to=2024-03-01&month=2024-02", "自訂區間請同時填寫起訖日期"},
      {"month=2024-2", "月份格式無效，請使用 YYYY-MM"},
      {"from=2024-03-05&to=2024-03-01", "結束日期不可早於開始日期"},
      {"from=2024-01-01&to=2025-01-02", "查詢區間最多 366 天"},
      {"date=2024-3-1", "日期格式請使用 YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    const auto r = get(c.query);
    EXPECT_EQ(r.status, "400 Bad Request") << c.query;
    // ordered keeps "ok" before "msg", as the refusal body has them.
    EXPECT_EQ(r.body, base::json::dump(base::json::ordered({{"ok", false}, {"msg", c.msg}}))) << c.query;
  }
  EXPECT_EQ(get("from=%202024-01-01%20&to=2025-01-01").status, "200 OK") << "from and to are trimmed";
}

TEST_F(LeaveList, AFailedReadIsRefusedWithItsText) {
  const auto r = ApiCaller(temp.path())
                     .get(testing_support::with_table_gone<api::list_leave_requests, kLeaveRequestsTable>,
                          "/api/attendance/leaves?date=2024-03-04");
  EXPECT_EQ(r.status, "400 Bad Request");
  // This route passes the database's own text on with a 400, so only the table name is looked for,
  // not the full wording.
  EXPECT_NE(r.body.find("attendance_leave_requests"), std::string::npos) << r.body;
}

}  // namespace
