// The overtime and correction lists of a date range: order and limit, the overtime length and
// cap figures of each row, the rows of former occupants left out, and the range rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/request_routes.h"
#include "attendance/requests/overtime_caps.h"
#include "request_routes_fixture.h"

namespace {

using namespace request_test;
using attendance_test::text_of;
using base::json::Value;

// Tests fill the tables, call a list handler through list() and read the result through rows().
// Whole rows are compared as dumped JSON where the exact shape matters, and single members where
// only a figure does.
class RequestLists : public RequestRoutesDb {
 protected:
  // The handler is called directly, so the path is a placeholder and only the query counts. The
  // "?" is already there and must not be passed in.
  Value list(api::Handler h, const std::string& query) {
    const ApiReply r = staff().get(h, "/api/attendance/x?" + query);
    EXPECT_EQ(r.status, "200 OK") << r.body;
    return json(r);
  }
  // The result refers into `answer`, which must outlive it, so keep the answer in a variable. If
  // "rows" is missing, a shared empty value is returned and the size checks fail instead of a null
  // pointer being followed.
  static const Value& rows(const Value& answer) {
    static const Value none;
    const Value* r = answer.find("rows");
    return r ? *r : none;
  }
};

TEST_F(RequestLists, OvertimeRowsWithTheirLengthAndFigures) {
  const auto night = overtime(12, "2024-03-04", "22:00", "02:00", "pending");
  // Equal start and end times count as a full day, 1440 minutes, and as crossing midnight.
  overtime(12, "2024-03-05", "18:00", "18:00", "approved");
  overtime(12, "2024-03-06", "??", "02:00", "rejected");
  const Value answer = list(api::list_overtime_requests, "month=2024-03");
  // A month is answered as its first and last day.
  EXPECT_EQ(text_of(answer, "from"), "2024-03-01");
  EXPECT_EQ(text_of(answer, "to"), "2024-03-31");
  ASSERT_EQ(rows(answer).array.size(), 3u);
  // The pending row comes first although it is the oldest. The approved and the rejected one
  // follow as rows 1 and 2.
  const Value& first = rows(answer).array[0];
  // The 28.0 hours are this request's own 4 (22:00 to 02:00) plus the approved 24 of the next day.
  // The rejected row adds nothing. The creation time and the id vary, so they are filled in from
  // the row and from the insert.
  EXPECT_EQ(base::json::dump(first),
            fmt::format(R"({{"cap_warning":"","created_at":"{}","cross_midnight":true,"end_time":"02:00","id":{},)"
                        R"("minutes":240,"month_hours":28.0,"name":"王小明","reason":"趕工","requester":"admin",)"
                        R"("review_note":"","reviewed_at":"","reviewer":"","stage":1,"start_time":"22:00",)"
                        R"("status":"pending","three_month_hours":28.0,"user_no":12,"work_date":"2024-03-04"}})",
                        text_of(first, "created_at"), night));
  EXPECT_EQ(text_of(rows(answer).array[1], "minutes"), "1440");
  EXPECT_EQ(text_of(rows(answer).array[1], "cross_midnight"), "true");
  // An unreadable start counts as minute 0.
  EXPECT_EQ(text_of(rows(answer).array[2], "minutes"), "120");
}

TEST_F(RequestLists, HoursAreRoundedToTwoDecimals) {
  // 3,260 minutes are 54.333… hours, the 54-hour warning; exactly 40 hours writes 40.0.
  for (int day = 1; day <= 4; ++day) overtime(12, fmt::format("2024-04-0{}", day), "00:00", "13:35", "approved");
  // Person 12 gets four times 815 minutes, person 13 five times 480, which is 2,400 minutes or 40
  // hours.
  for (int day = 1; day <= 5; ++day) overtime(13, fmt::format("2024-04-0{}", day), "10:00", "18:00", "approved");
  // The range covers one day, so each person has one row. The figures must still include the
  // month's other days: one 815-minute row alone would give 13.58 instead of 54.33.
  const Value answer = list(api::list_overtime_requests, "from=2024-04-01&to=2024-04-01");
  ASSERT_EQ(rows(answer).array.size(), 2u);
  for (const Value& r : rows(answer).array) {
    if (text_of(r, "user_no") == "12") {
      EXPECT_EQ(text_of(r, "month_hours"), "54.33");
      EXPECT_EQ(text_of(r, "cap_warning"), attendance::kMonthCapWarningText);
    } else {
      EXPECT_EQ(text_of(r, "month_hours"), "40.0");
      EXPECT_EQ(text_of(r, "three_month_hours"), "40.0");
    }
  }
}

TEST_F(RequestLists, FiveHundredRowsPendingFirstNewestFirst) {
  // The 510 rows give 170 of each status. Dates repeat after 300 rows, and 300 is a multiple of 3,
  // so rows i and i+300 share both date and status. That leaves the id as their only tie-break.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<509) "
       "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,status,created_by) "
       "SELECT 12,date('2024-01-01','+'||(i%300)||' days'),date('2024-01-01','+'||(i%300)||' days'),"
       "printf('%02d:%02d',i/60%24,i%60),'in','r',CASE i%3 WHEN 0 THEN 'rejected' WHEN 1 THEN 'approved' ELSE "
       "'pending' END,1 FROM n");
  const Value answer = list(api::list_correction_requests, "from=2024-01-01&to=2024-12-31");
  const auto& all = rows(answer).array;
  ASSERT_EQ(all.size(), 500u);
  auto rank = [](const Value& r) {
    const std::string s = text_of(r, "status");
    return s == "pending" ? 0 : s == "approved" ? 1 : 2;
  };
  for (std::size_t i = 1; i < all.size(); ++i) {
    const Value &a = all[i - 1], &b = all[i];
    // Date and id are taken from the other row on purpose. "Less than" then means a lower rank
    // first, but a later date and a higher id first within one rank. The comparison is strict, so
    // a row listed twice would fail it.
    const auto key_a = std::make_tuple(rank(a), text_of(b, "work_date"), b.find("id")->as_int64().value_or(0));
    const auto key_b = std::make_tuple(rank(b), text_of(a, "work_date"), a.find("id")->as_int64().value_or(0));
    EXPECT_LT(key_a, key_b) << i;
  }
  // The ten left out are the oldest rejected ones.
  EXPECT_EQ(text_of(all.back(), "status"), "rejected");
  // With 340 rows pending or approved, 160 of the 170 rejected ones fit under the limit of 500.
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_corrections WHERE status<>'rejected'"), 340);
}

TEST_F(RequestLists, CorrectionRowsAndFormerOccupants) {
  const auto id = correction(12, "2024-03-04", "2024-03-05", "00:30", "out", "approved");
  // There is no WHERE clause, so this must run while the table holds a single correction. After
  // the next insert it would mark that one as reviewed too.
  exec("UPDATE attendance_corrections SET reviewed_by=50,reviewed_at='2024-03-06 09:00:00',review_note='可'");
  correction(13, "2024-03-04", "2024-03-04", "08:00", "in", "pending");
  reuse_position(13);
  // The second correction is tied to the retired identity of position 13, so the list has to leave
  // it out although its date and position match.
  exec("UPDATE attendance_corrections SET person_id=(SELECT id FROM person_identity WHERE user_no=13 AND retired_at "
       "IS NOT NULL) WHERE user_no=13");
  // The range applies to the work date: the punch fell on 03-05, yet the row is found under 03-04.
  const Value answer = list(api::list_correction_requests, "date=2024-03-04");
  ASSERT_EQ(rows(answer).array.size(), 1u);
  const Value& r = rows(answer).array[0];
  EXPECT_EQ(base::json::dump(r),
            fmt::format(R"({{"created_at":"{}","id":{},"kind":"out","name":"王小明","punch_date":"2024-03-05",)"
                        R"("reason":"忘記打卡","requester":"admin","review_note":"可","reviewed_at":"2024-03-06 09:00:00",)"
                        R"("reviewer":"主管","stage":1,"status":"approved","time":"00:30","user_no":12,)"
                        R"("work_date":"2024-03-04"}})",
                        text_of(r, "created_at"), id));
  // With nothing to list, "rows" is an empty array and not left out, and a single date is returned
  // as both ends.
  EXPECT_EQ(base::json::dump(list(api::list_overtime_requests, "date=2024-03-04")),
            R"({"from":"2024-03-04","ok":true,"rows":[],"to":"2024-03-04"})");
}

TEST_F(RequestLists, TheRangeRules) {
  // The limit is on the distance between the two ends. These dates are 366 days apart because 2024
  // is a leap year, and one day more is refused below.
  EXPECT_EQ(staff().get(api::list_overtime_requests, "/x?from=2024-01-01&to=2025-01-01").status, "200 OK");
  struct Case {
    const char* query;
    const char* msg;
  };
  // A lone "from" is reported as incomplete before its format is looked at, so "from=x" gets the
  // message about the missing end.
  for (const Case& c : std::vector<Case>{{"from=2024-01-01&to=2025-01-02", "查詢區間最多 366 天"},
                                         {"from=2024-03-02&to=2024-03-01", "結束日期不可早於開始日期"},
                                         {"from=2024-03-01", "自訂區間請同時填寫起訖日期"},
                                         {"month=2024-13", "月份格式無效，請使用 YYYY-MM"},
                                         {"date=2024-3-1", "日期格式請使用 YYYY-MM-DD"},
                                         {"from=2024-3-1&to=2024-03-05", "日期格式請使用 YYYY-MM-DD"},
                                         {"from=x", "自訂區間請同時填寫起訖日期"}}) {
    // Both lists must apply the same rules with the same wording.
    for (api::Handler h : {api::list_overtime_requests, api::list_correction_requests}) {
      const ApiReply r = staff().get(h, std::string("/x?") + c.query);
      EXPECT_EQ(r.status, "400 Bad Request") << c.query;
      EXPECT_EQ(msg(r), c.msg) << c.query;
    }
  }
}

TEST_F(RequestLists, AFailedReadIsABadRequest) {
  ApiCaller c = staff();
  // The table is dropped in the hook that runs just before the handler, so it is the handler's own
  // read that fails.
  c.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE attendance_overtime_requests")); };
  const ApiReply r = c.get(api::list_overtime_requests, "/x?date=2024-03-04");
  EXPECT_EQ(r.status, "400 Bad Request");
  // The reply passes on the database's message, recognised here by the table name in it.
  EXPECT_NE(msg(r).find("attendance_overtime_requests"), std::string::npos) << r.body;
}

}  // namespace
