// Final decisions on requests: the note and reason rules, the closed-month and quota guards,
// the punches a correction may not duplicate, and the punch slots of a day. 2024-03-15 is a
// Friday; 2024-03-16 a Saturday.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/requests/approval_settings.h"
#include "attendance/leave/leave_guards.h"
#include "timezones/dates.h"
#include "attendance/requests/request_decisions.h"
#include "attendance/day/day_board_fixture.h"

namespace {

using namespace attendance;

// Appends the unit as a whole, so a character of several bytes stays intact: 300 times "字" is 300
// characters but far more bytes, which tells a limit in characters from one in bytes.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Puts pending requests into the tables, decides them and compares the outcome as text. Person 1
// has a two-segment shift on weekdays and person 2 has no plan, which gives days with two punch
// slots of a kind and days with one.
class RequestDecisions : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    const auto split = shift("兩段班", 480, 1080);
    // Offsets from the shift's start at 08:00, not from midnight: 08:00 to 12:00 and 13:00 to
    // 18:00.
    segments(split, {{0, 240}, {300, 600}});
    assign(add_person(1), add_roster("週一至週五", split), "2024-01-01");
    add_person(2);  // no roster, no plan
  }
  std::int64_t pending_leave(const std::string& from, const std::string& to, const std::string& type = "annual") {
    attendance_test::Leave l;
    l.type = type;
    l.status = "pending";
    return leave(1, from, to, l);
  }
  std::string status_of(std::string_view table, std::int64_t id) {
    auto s = db.query_text(fmt::format("SELECT status||'/'||stage||'/'||COALESCE(reviewed_by,'')||'/'||review_note "
                                       "FROM {} WHERE id=?1",
                                       table),
                           id);
    return s && *s ? **s : "<none>";
  }
  static std::string outcome(const base::Outcome<void>& d) { return d ? "ok" : d.error().text; }
};

TEST_F(RequestDecisions, NotesDecisionsAndRejectionReasons) {
  using Decide = std::function<base::Outcome<void>(std::int64_t, std::string_view, std::string_view)>;
  struct Case {
    const char* what;
    // A function rather than an id, so the request is created when its case runs and each case
    // decides a fresh one.
    std::function<std::int64_t()> make;
    Decide decide;
    const char* decision;
    std::string note;
    std::string_view expected;
  };
  const auto on_leave = [this](std::int64_t id, std::string_view d, std::string_view n) {
    return decide_leave_request(db, id, d, 7, n);
  };
  const auto on_overtime = [this](std::int64_t id, std::string_view d, std::string_view n) {
    return decide_overtime_request(db, id, d, 7, n);
  };
  const auto on_correction = [this](std::int64_t id, std::string_view d, std::string_view n) {
    return decide_correction_request(db, id, d, 7, n);
  };
  const auto a_leave = [this] { return pending_leave("2024-03-18", "2024-03-18"); };
  const auto an_overtime = [this] { return overtime(1, "2024-03-18", "18:00", "20:00", "pending"); };
  const auto a_correction = [this] { return correction(1, "2024-03-18", "2024-03-18", "08:00", "in", "pending"); };
  // Lengths are counted after the spaces around the note are cut: 300 characters pass with three
  // spaces around them, and " 否 " counts as one. A leave rejection needs two characters, the other
  // two kinds need three. The decision word must match in case. An id of 0 gets the refusal of its
  // own kind, while 999, a possible id with no row, counts as a request that is gone.
  const std::vector<Case> cases = {
      {"300 wide characters", a_leave, on_leave, "approved", "  " + repeat("字", 300) + " ", "ok"},
      {"301 wide characters", a_leave, on_leave, "approved", repeat("字", 301), kReviewNoteTooLongText},
      {"leave rejected with 2", a_leave, on_leave, "rejected", " 不准 ", "ok"},
      {"leave rejected with 1", a_leave, on_leave, "rejected", " 否 ", kLeaveRejectReasonText},
      {"overtime rejected with 2", an_overtime, on_overtime, "rejected", "不准", kRejectReasonText},
      {"overtime rejected with 3", an_overtime, on_overtime, "rejected", "不需要", "ok"},
      {"correction rejected with 2", a_correction, on_correction, "rejected", "不准", kRejectReasonText},
      {"capitalised decision", a_leave, on_leave, "Approved", "", kBadDecisionText},
      {"id 0 of a leave", [] { return 0; }, on_leave, "approved", "", kBadLeaveIdText},
      {"id 0 of an overtime", [] { return 0; }, on_overtime, "approved", "", kBadOvertimeIdText},
      {"id 0 of a correction", [] { return 0; }, on_correction, "approved", "", kBadCorrectionIdText},
      {"a request that is not there", [] { return 999; }, on_overtime, "approved", "", kRequestGoneText},
  };
  for (const Case& c : cases) {
    const std::int64_t id = c.make();
    EXPECT_EQ(outcome(c.decide(id, c.decision, c.note)), c.expected) << c.what;
  }
}

TEST_F(RequestDecisions, ADecisionWritesItsRowOnceAndKeepsTheStage) {
  const auto id = overtime(1, "2024-03-18", "18:00", "20:00", "pending");
  // Moved off the first stage so that a decision which reset it would show in the text below.
  exec("UPDATE attendance_overtime_requests SET stage=2");
  EXPECT_EQ(outcome(decide_overtime_request(db, id, "approved", 7, "  好  ")), "ok");
  EXPECT_EQ(status_of("attendance_overtime_requests", id), "approved/2/7/好");
  // A second decision is stale and changes nothing.
  EXPECT_EQ(outcome(decide_overtime_request(db, id, "rejected", 8, "改變主意")), kRequestGoneText);
  // The second reason is long enough for a rejection, so the refusal comes from the request being
  // decided already. Reviewer 7 and the first note stay.
  EXPECT_EQ(status_of("attendance_overtime_requests", id), "approved/2/7/好");
}

TEST_F(RequestDecisions, ClosedMonthsRefuseApprovalAndRejection) {
  close_month("2024-04");
  const std::string closed = std::string("2024-04") + std::string(kMonthClosedSuffix);
  // Only its last day, 04-01, lies in the closed month, and that is enough to refuse the whole
  // request. The reason given is long enough, so the closed month is what refuses the rejection.
  const auto spanning = pending_leave("2024-03-30", "2024-04-01");
  EXPECT_EQ(outcome(decide_leave_request(db, spanning, "rejected", 7, "不准假")), closed);
  EXPECT_EQ(outcome(decide_leave_request(db, spanning, "approved", 7, "")), closed);
  EXPECT_EQ(status_of("attendance_leave_requests", spanning), "pending/1//");
  const auto ot = overtime(1, "2024-04-02", "18:00", "20:00", "pending");
  EXPECT_EQ(outcome(decide_overtime_request(db, ot, "rejected", 7, "不需要")), closed);
  const auto fix = correction(1, "2024-04-02", "2024-04-02", "08:00", "in", "pending");
  EXPECT_EQ(outcome(decide_correction_request(db, fix, "approved", 7, "")), closed);
}

// The need is summed from the day rows by calendar year: 12-29 to 12-31 make 3 days and 01-01 to
// 01-02 make 2. Raising 2024 to 3 lets that year pass, as a need equal to the quota is enough, and
// 2025 is refused next. Setting one day's units to 0 brings its need down to 1. A refused approval
// leaves the request pending, so the same id can be tried again.
TEST_F(RequestDecisions, ALeaveOverTwoYearsChecksEachYearsQuota) {
  for (const auto& [year, days] : std::vector<std::pair<int, double>>{{2024, 2}, {2025, 1}})
    EXPECT_TRUE(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,"
                       "updated_by) VALUES(1,?1,'annual',?2,0,1)",
                       year, days));
  // Three days of 2024, two of 2025, each against its own year.
  const auto id = pending_leave("2024-12-29", "2025-01-02");
  EXPECT_EQ(outcome(decide_leave_request(db, id, "approved", 7, "")), "2024年特休額度不足：剩餘 2.00 日，本次需要 3.00 日");
  exec("UPDATE attendance_leave_balances SET entitled_days=3 WHERE year=2024");
  EXPECT_EQ(outcome(decide_leave_request(db, id, "approved", 7, "")), "2025年特休額度不足：剩餘 1.00 日，本次需要 2.00 日");
  exec("UPDATE attendance_leave_days SET units=0 WHERE work_date='2025-01-02'");
  EXPECT_EQ(outcome(decide_leave_request(db, id, "approved", 7, "")), "ok");
}

TEST_F(RequestDecisions, CorrectionsNeverDuplicateAPunch) {
  // The card machine delivered 08:00: approving is refused, rejecting is not.
  punch(1, "2024-03-18", "08:00");
  const auto dup = correction(1, "2024-03-18", "2024-03-18", "08:00", "in", "pending");
  EXPECT_EQ(outcome(decide_correction_request(db, dup, "approved", 7, "")), kRawPunchExistsText);
  // Also shows that the refused approval left the request open to a decision.
  EXPECT_EQ(outcome(decide_correction_request(db, dup, "rejected", 7, "卡機已有")), "ok");

  // The same moment approved before, for the current occupant only.
  correction(1, "2024-03-19", "2024-03-19", "08:01", "in", "approved");
  // Person 1 has two slots for in-punches on this Tuesday and one is used, so the refusal comes
  // from the equal time, not from the number of punches.
  const auto again = correction(1, "2024-03-19", "2024-03-19", "08:01", "in", "pending");
  EXPECT_EQ(outcome(decide_correction_request(db, again, "approved", 7, "")), kSameCorrectionApprovedText);

  // Person 2 has one slot; a former occupant's approved correction does not take it.
  const auto former = correction(2, "2024-03-18", "2024-03-18", "09:00", "in", "approved");
  reuse_position(2);
  // Ties the approved correction to the retired identity of position 2. The next one has the same
  // date, time and kind, so it would be refused as a duplicate, or for want of a slot, if
  // corrections were matched by position alone.
  EXPECT_TRUE(db.run("UPDATE attendance_corrections SET person_id=(SELECT id FROM person_identity WHERE user_no=2 AND "
                     "retired_at IS NOT NULL) WHERE id=?1",
                     former));
  const auto current = correction(2, "2024-03-18", "2024-03-18", "09:00", "in", "pending");
  EXPECT_EQ(outcome(decide_correction_request(db, current, "approved", 7, "")), "ok");
  const auto second = correction(2, "2024-03-18", "2024-03-18", "09:30", "in", "pending");
  EXPECT_EQ(outcome(decide_correction_request(db, second, "approved", 7, "")), kKindSlotsUsedText);
}

// Each approval counts toward the next decision: 08:00 and 13:00 fill the two in-slots, so 13:05
// is refused although no other punch has that time.
TEST_F(RequestDecisions, ATwoSegmentDayTakesTwoPunchesOfAKind) {
  std::vector<std::string> outcomes;
  for (const char* time : {"08:00", "13:00", "13:05"})
    outcomes.push_back(outcome(decide_correction_request(
        db, correction(1, "2024-03-18", "2024-03-18", time, "in", "pending"), "approved", 7, "")));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok", std::string(kKindSlotsUsedText)}));
  // An out punch still has its own slots.
  EXPECT_EQ(outcome(decide_correction_request(db, correction(1, "2024-03-18", "2024-03-18", "12:00", "out", "pending"),
                                              "approved", 7, "")),
            "ok");
}

TEST_F(RequestDecisions, PunchSlotsOfADay) {
  struct Case {
    std::uint32_t user_no;
    const char* date;
    std::int64_t slots;
  };
  for (const Case& c : std::vector<Case>{{1, "2024-03-18", 2},    // the split shift on a Monday
                                          {1, "2024-03-16", 1},    // a rest day
                                          {2, "2024-03-18", 1},    // nobody planned
                                          {99, "2024-03-18", 1}}) {  // nobody there
    // A rest day, a person without a plan and an unknown number all give one slot rather than an
    // error, so a correction can still be approved on an unplanned day.
    auto slots = punch_slots_of_day(db, c.user_no, c.date);
    ASSERT_TRUE(slots) << slots.error().text;
    EXPECT_EQ(*slots, c.slots) << c.user_no << " " << c.date;
  }
  EXPECT_EQ(punch_slots_of_day(db, 1, "2024-3-18").error().text, timezones::kBadDateText);
}

}  // namespace
