// The leave usage of a month: minutes per approved request from its leave days or estimated,
// the year's earlier use per person and type, and the requests it leaves out.
#include <gtest/gtest.h>

#include <string>

#include "attendance/day/day_board_fixture.h"
#include "attendance/leave/leave_usage.h"

namespace {

using attendance_test::Leave;
using base::json::Value;

// Both helpers compare the result as dumped JSON text, in which the keys stand in alphabetical
// order. A failure gives an empty text in summary and the error text in requests, so it shows up
// as a mismatch in the comparison.
class LeaveUsage : public attendance_test::DayBoardDb {
 protected:
  std::string summary(const std::string& month, std::int64_t day_minutes = 480) {
    auto v = attendance::leave_usage_summary(db, month, day_minutes);
    EXPECT_TRUE(v) << (v ? "" : v.error().text);
    return v ? base::json::dump(*v) : std::string();
  }
  std::string requests(const std::string& month, std::int64_t day_minutes = 480) {
    auto v = attendance::leave_usage_summary(db, month, day_minutes);
    return v ? base::json::dump(*v->find("requests")) : v.error().text;
  }
};

// The year-to-date window runs from January 1 up to, but not including, the first day of the month
// asked for. For January both ends are 2024-01-01, so the window is empty. An empty month still
// gives both lists, as empty arrays.
TEST_F(LeaveUsage, EmptyMonthAndJanuaryWindows) {
  EXPECT_EQ(summary("2024-03"),
            R"({"day_minutes":480,"requests":[],"year_to_date":[],"year_to_date_before":"2024-03-01",)"
            R"("year_to_date_from":"2024-01-01"})");
  EXPECT_EQ(summary("2024-01", 450),
            R"({"day_minutes":450,"requests":[],"year_to_date":[],"year_to_date_before":"2024-01-01",)"
            R"("year_to_date_from":"2024-01-01"})");
  for (const char* bad : {"2024-3", "2024-13", "2024/03"}) {
    auto v = attendance::leave_usage_summary(db, bad, 480);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().text, "月份格式無效，請使用 YYYY-MM");
  }
}

// Units of nullopt leave a request without stored days, so its minutes are estimated; the others
// are summed from their days. Request ids follow the order of the calls below, and the expected
// list skips 3, which has zero units, and 8, which is pending. The day length of 485 is odd on
// purpose of the sums: it makes the rounding visible.
TEST_F(LeaveUsage, DaysCountInsideTheMonthAndEstimatesFillTheRest) {
  const std::int64_t p = add_person(1);
  // Four calendar days, two of them in March: 2 * 485 = 970 minutes.
  leave(1, "2024-02-28", "2024-03-02", Leave{.type = "annual", .units = std::nullopt});  // estimated: 1st and 2nd
  leave(1, "2024-02-29", "2024-03-02", Leave{.type = "sick", .units = 1.0});              // days: 1st and 2nd only
  leave(1, "2024-03-05", "2024-03-05", Leave{.type = "personal", .units = 0.0});          // a day off: left out
  // An hours request is estimated from its clock times: 13:30 to 17:00 is 210 minutes, whatever
  // the length of the day.
  leave(1, "2024-03-06", "2024-03-06", Leave{.type = "other", .kind = "hours", .start_time = "13:30", .end_time = "17:00", .units = std::nullopt});
  // The end lies before the start, so the times give no usable span and the estimate falls back to
  // a whole day of 485 minutes.
  leave(1, "2024-03-07", "2024-03-07", Leave{.type = "other", .kind = "hours", .start_time = "17:00", .end_time = "13:30", .units = std::nullopt});
  // Half of 485 is 242.5, and the estimate drops the fraction: 242.
  leave(1, "2024-03-08", "2024-03-08", Leave{.type = "official", .kind = "half_day", .units = std::nullopt});
  // Stored units round to the nearest minute instead: 0.3333 * 485 = 161.65 becomes 162.
  leave(1, "2024-03-11", "2024-03-11", Leave{.type = "menstrual", .units = 0.3333});
  leave(1, "2024-03-12", "2024-03-12", Leave{.type = "annual", .status = "pending", .units = 1.0});
  // The person id comes from the database, so it is spliced into the expected text; the request
  // ids are written out as numbers.
  const std::string p_text = std::to_string(p);
  EXPECT_EQ(requests("2024-03", 485),
            R"([{"days":[],"duration_kind":"full_day","end_date":"2024-03-02","estimated":true,"leave_type":"annual",)"
            R"("minutes":970,"person_id":)" + p_text + R"(,"request_id":1,"start_date":"2024-02-28","user_no":1},)"
            R"({"days":[{"minutes":485,"work_date":"2024-03-01"},{"minutes":485,"work_date":"2024-03-02"}],)"
            R"("duration_kind":"full_day","end_date":"2024-03-02","estimated":false,"leave_type":"sick","minutes":970,)"
            R"("person_id":)" + p_text + R"(,"request_id":2,"start_date":"2024-02-29","user_no":1},)"
            R"({"days":[],"duration_kind":"hours","end_date":"2024-03-06","estimated":true,"leave_type":"other",)"
            R"("minutes":210,"person_id":)" + p_text + R"(,"request_id":4,"start_date":"2024-03-06","user_no":1},)"
            R"({"days":[],"duration_kind":"hours","end_date":"2024-03-07","estimated":true,"leave_type":"other",)"
            R"("minutes":485,"person_id":)" + p_text + R"(,"request_id":5,"start_date":"2024-03-07","user_no":1},)"
            R"({"days":[],"duration_kind":"half_day","end_date":"2024-03-08","estimated":true,"leave_type":"official",)"
            R"("minutes":242,"person_id":)" + p_text + R"(,"request_id":6,"start_date":"2024-03-08","user_no":1},)"
            R"({"days":[{"minutes":162,"work_date":"2024-03-11"}],"duration_kind":"full_day","end_date":"2024-03-11",)"
            R"("estimated":false,"leave_type":"menstrual","minutes":162,"person_id":)" + p_text +
            R"(,"request_id":7,"start_date":"2024-03-11","user_no":1}])");
}

TEST_F(LeaveUsage, YearToDateSumsEarlierMonthsOfCurrentOccupantsOnly) {
  const std::int64_t p = add_person(2);
  // Two days of 0.25 units give 2 * 0.25 * 480 = 240 minutes of sick leave.
  leave(2, "2024-01-08", "2024-01-09", Leave{.type = "sick", .units = 0.25});
  leave(2, "2024-02-05", "2024-02-05", Leave{.type = "annual", .units = 1.0});
  leave(2, "2023-12-29", "2023-12-29", Leave{.type = "annual", .units = 1.0});  // last year
  add_person(3);
  leave(3, "2024-02-05", "2024-02-05", Leave{.type = "annual", .units = 1.0});
  // This one lies in the month itself, so the change of occupant below is checked for the request
  // list as well as for the yearly sums.
  leave(3, "2024-03-04", "2024-03-04", Leave{.type = "annual", .units = 1.0});
  reuse_position(3);  // the leaver's requests are no longer the position's
  auto v = attendance::leave_usage_summary(db, "2024-03", 480);
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(base::json::dump(*v->find("year_to_date")),
            R"([{"minutes":{"annual":480,"sick":240},"person_id":)" + std::to_string(p) + R"(,"user_no":2}])");
  EXPECT_EQ(base::json::dump(*v->find("requests")), "[]");
  // A second call must give the same text, so neither the order nor the sums may depend on an
  // earlier call.
  auto again = attendance::leave_usage_summary(db, "2024-03", 480);
  EXPECT_EQ(base::json::dump(*again), base::json::dump(*v));
}

// A request may carry no person_id. It then reports the identity that holds its position now, and
// null when the position has none; in both cases it stays in the list.
TEST_F(LeaveUsage, AnUnboundRequestTakesThePositionsCurrentIdentityOrNull) {
  add_person(4);
  leave(4, "2024-03-04", "2024-03-04", Leave{.type = "annual", .units = 1.0});
  ASSERT_TRUE(db.run("UPDATE attendance_leave_requests SET person_id=NULL"));
  // Position 77 has no identity, so its request is inserted directly instead of through the
  // fixture's helper. It gets no leave days either and is listed all the same.
  ASSERT_TRUE(db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                     "requested_by,duration_kind) VALUES(77,'2024-03-05','2024-03-05','annual','事由','approved',1,"
                     "'full_day')"));
  auto v = attendance::leave_usage_summary(db, "2024-03", 480);
  ASSERT_TRUE(v) << v.error().text;
  // The reference points into v, which has to stay alive and unchanged while the list is read.
  const auto& list = v->find("requests")->array;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(base::json::dump(*list[0].find("person_id")), std::to_string(num("SELECT id FROM person_identity WHERE user_no=4")));
  EXPECT_EQ(base::json::dump(*list[1].find("person_id")), "null");
}

}  // namespace
