// The closed-month guard and the yearly leave allowances.
#include <gtest/gtest.h>

#include <initializer_list>

#include "attendance/leave/leave_guards.h"
#include "attendance/attendance_fixture.h"

namespace {

using attendance_test::refusal_of;

using attendance_test::AttendanceDb;

// The helpers write requests, leave days and allowances straight into the tables, so a test can
// set up any status and number of units without passing the guards it is about to check.
// Allowances and quota checks are fixed to the year 2024.
class LeaveGuards : public AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    add_person(1);
  }
  // One request with one leave day per (date, units) pair.
  std::int64_t leave(const char* type, const char* status, std::initializer_list<std::pair<const char*, double>> days,
                     std::uint32_t user_no = 1) {
    // The list must not be empty and its dates must ascend, because the first and last pair become
    // the start and end of the request.
    const char* first = days.begin()->first;
    const char* last = (days.end() - 1)->first;
    EXPECT_TRUE(db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                       "requested_by) VALUES(?1,?2,?3,?4,'r',?5,1)",
                       user_no, first, last, type, status));
    // The id is taken before the leave days are inserted, since each of those inserts changes
    // last_insert_rowid.
    const auto id = db.last_insert_rowid();
    for (const auto& [date, units] : days)
      EXPECT_TRUE(db.run("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) "
                         "VALUES(?1,?2,?3,?4,?5)",
                         id, user_no, type, date, units));
    return id;
  }
  void allowance(const char* type, double entitled, double carried, std::uint32_t user_no = 1) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,"
                       "updated_by) VALUES(?1,2024,?2,?3,?4,1)",
                       user_no, type, entitled, carried));
  }
  // Gives "ok" or the refusal text for person 1. leave_out names a request whose own days are not
  // counted as used.
  std::string quota(const char* type, double units, std::optional<std::int64_t> leave_out = {}) {
    auto r = attendance::check_leave_quota(db, 1, 2024, type, units, leave_out);
    return r ? "ok" : r.error().text;
  }
};

TEST_F(LeaveGuards, AClosedMonthRefusesChangesUntilReopened) {
  // A month without any close row is open.
  EXPECT_TRUE(attendance::ensure_month_not_closed(db, "2024-05-17"));
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
       "VALUES('2024-05',1,'closed','{}','x',1)");
  EXPECT_EQ(refusal_of(attendance::ensure_month_not_closed(db, "2024-05-17")),
            "2024-05 已完成月結並鎖定；請由系統管理者重開後再更正資料");
  EXPECT_TRUE(attendance::ensure_month_not_closed(db, "2024-06-01"));
  exec("UPDATE attendance_period_closes SET status='reopened'");
  EXPECT_TRUE(attendance::ensure_month_not_closed(db, "2024-05-17"));
  // Bad dates are refused, not taken for an open month. In the last two texts the seventh byte
  // lies inside a three-byte UTF-8 character, so cutting the month off by bytes alone would split
  // it.
  for (const char* bad : {"2024-5", "", "2024-0\xe4\xb8\xad", "2024-\xe4\xb8\xad"})
    EXPECT_EQ(refusal_of(attendance::ensure_month_not_closed(db, bad)), "日期格式無效") << bad;
}

TEST_F(LeaveGuards, RequestsMayNotTakeMoreThanIsLeft) {
  // The allowance is 7 + 1 carried = 8 days. Five approved and two pending days count against it,
  // which leaves 1; the rejected request and the one from 2023 take nothing.
  allowance("annual", 7, 1);
  leave("annual", "approved", {{"2024-03-04", 1}, {"2024-03-05", 1}, {"2024-03-06", 1}, {"2024-03-07", 1}, {"2024-03-08", 1}});
  const auto pending = leave("annual", "pending", {{"2024-04-01", 1}, {"2024-04-02", 1}});
  leave("annual", "rejected", {{"2024-05-01", 1}});
  leave("annual", "approved", {{"2023-12-29", 1}});  // another year
  const auto use = attendance::leave_used_in_year(db, 1, 2024, "annual");
  ASSERT_TRUE(use);
  EXPECT_EQ(use->approved, 5);
  EXPECT_EQ(use->pending, 2);

  // Using up exactly what is left passes; half a day more is refused.
  EXPECT_EQ(quota("annual", 1), "ok");
  EXPECT_EQ(quota("annual", 1.5), "2024年特休額度不足：剩餘 1.00 日，本次需要 1.50 日");
  // Approving the pending request does not count its own days twice; it may fill the allowance.
  EXPECT_EQ(quota("annual", 2, pending), "ok");
  // Without the pending request's two days only 5 of 8 are used, so 3 are left.
  EXPECT_EQ(quota("annual", 3, pending), "ok");
  EXPECT_EQ(quota("annual", 3.5, pending), "2024年特休額度不足：剩餘 3.00 日，本次需要 3.50 日");

  allowance("personal", 1, 0);
  leave("personal", "approved", {{"2024-06-03", 1}, {"2024-06-04", 1}});
  // Two days are used of an allowance of one; the message shows 0.00 left, not a negative number.
  EXPECT_EQ(quota("personal", 1), "2024年事假額度不足：剩餘 0.00 日，本次需要 1.00 日");
  EXPECT_EQ(quota("official", 100), "ok") << "no allowance row: no limit";
}

// Leave and allowance are stored under the position number, which the next occupant takes over.
// After the change the old days count as zero used, and the old allowance reads as none at all,
// not as an allowance of zero.
TEST_F(LeaveGuards, OnlyTheCurrentOccupantsLeaveCounts) {
  add_person(2);
  allowance("annual", 1, 0, 2);
  leave("annual", "approved", {{"2024-03-04", 1}}, 2);
  reuse_position(2);
  auto use = attendance::leave_used_in_year(db, 2, 2024, "annual");
  ASSERT_TRUE(use);
  EXPECT_EQ(use->approved, 0);
  EXPECT_EQ(attendance::leave_entitlement(db, 2, 2024, "annual"), std::nullopt)
      << "the allowance was the former occupant's";
}

// Approved days fill the three days first and pending ones take what remains. With 2 approved and
// 2 pending, one pending day still fits and the other counts as pending sick leave; with 0.5 and
// 2.75 the total of 3.25 leaves 0.25 pending over.
TEST_F(LeaveGuards, MenstrualLeaveBeyondThreeDaysCountsAsSickLeave) {
  struct Case {
    double approved, pending;  // menstrual days taken
    double sick_approved, sick_pending;
  } cases[] = {{4, 1, 1, 1}, {2, 2, 0, 1}, {3, 0, 0, 0}, {0.5, 2.75, 0, 0.25}};
  for (const auto& c : cases) {
    // Each case starts from empty tables; the days go first because they refer to their request by
    // id.
    exec("DELETE FROM attendance_leave_days; DELETE FROM attendance_leave_requests;");
    if (c.approved) leave("menstrual", "approved", {{"2024-01-10", c.approved}});
    if (c.pending) leave("menstrual", "pending", {{"2024-02-10", c.pending}});
    leave("sick", "approved", {{"2024-03-10", 1}});
    auto sick = attendance::leave_used_for_balance(db, 1, 2024, "sick");
    ASSERT_TRUE(sick);
    // The 1 is the approved sick day stored above, which counts together with the overflow.
    EXPECT_DOUBLE_EQ(sick->approved, 1 + c.sick_approved) << c.approved << "+" << c.pending;
    EXPECT_DOUBLE_EQ(sick->pending, c.sick_pending) << c.approved << "+" << c.pending;
  }

  exec("DELETE FROM attendance_leave_days; DELETE FROM attendance_leave_requests;");
  // Two and a half days are taken, so another half day just reaches three and a whole day puts
  // half a day onto sick leave.
  leave("menstrual", "approved", {{"2024-01-10", 1}, {"2024-02-10", 1}, {"2024-03-11", 0.5}});
  EXPECT_EQ(quota("menstrual", 1), "ok") << "sick leave has no allowance";
  allowance("sick", 2, 0);
  // These two days use up the sick allowance, so from here any overflow must be refused.
  leave("sick", "approved", {{"2024-04-01", 1}, {"2024-04-02", 1}});
  EXPECT_EQ(quota("menstrual", 0.5), "ok") << "still within three days";
  // Only the half day beyond three is checked, against the sick allowance; the refusal therefore
  // names sick leave and 0.50 days, not the 1 day asked for.
  EXPECT_EQ(quota("menstrual", 1), "2024年病假額度不足：剩餘 0.00 日，本次需要 0.50 日");
}

}  // namespace
