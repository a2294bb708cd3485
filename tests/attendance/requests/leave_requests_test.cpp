// Filing leave: the share of a leave day each date takes and the slot it takes, from the
// person's roster or workbench day, with every refusal leaving the tables as they were, and two
// overlapping applications at once storing only one. 2024-03-15 is a Friday.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "attendance/requests/leave_requests.h"
#include "attendance/day/day_board_fixture.h"
#include "schema/open.h"

namespace {

using attendance::LeaveRequestInput;

// Files applications through create_leave_request and compares either the stored day rows or the
// refusal text. Persons 1 and 4 work weekdays, 3 works nights, 2, 5 and 6 have no roster, and 7 is
// inactive. Stored requests stay in place for the rest of a test, so the cases use separate
// persons and dates unless an overlap is what they are about.
class LeaveRequests : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    // Minutes from midnight: 09:00 to 18:00 with a break from 12:00 to 13:00, which leaves 540 -
    // 60 = 480 worked minutes. The half-day boundary and the hour shares expected below follow
    // from these numbers.
    const auto day = shift("日班", 540, 1080, 720, 780);
    const auto night = shift("夜班", 1320, 360);
    const auto week = add_roster("週一至週五", day);
    const auto nights = daily_roster("夜班表", night);
    assign(add_person(1), week, "2024-01-01");
    add_person(2);
    assign(add_person(3), nights, "2024-01-01");
    assign(add_person(4), week, "2024-01-01");
    add_person(5);
    add_person(6);
    add_person(7, "離職", "inactive");
  }
  // Fills empty fields before the call, so an empty reason, type or duration can't be tested
  // through this helper. An empty end date becomes the start date, and requested_by is overwritten
  // whatever the caller set.
  base::Outcome<std::int64_t> file(LeaveRequestInput in) {
    if (in.reason.empty()) in.reason = "家中有事";
    if (in.leave_type.empty()) in.leave_type = "personal";
    if (in.duration_kind.empty()) in.duration_kind = "full_day";
    if (in.end_date.empty()) in.end_date = in.start_date;
    in.requested_by = 1;
    return attendance::create_leave_request(db, in);
  }
  // "date:units:start-end" of the request's day rows, ";" between them.
  std::string days_of(std::int64_t id) {
    // Sorted by date so that the joined text has one fixed order to compare. Slots count minutes
    // from the midnight that starts work_date, so on a night shift they can pass 1440.
    auto rows = db.query_rows("SELECT work_date,units,slot_start,slot_end FROM attendance_leave_days WHERE "
                              "request_id=?1 ORDER BY work_date",
                              id);
    std::string out;
    for (const auto& r : *rows)
      out += fmt::format("{}{}:{}:{}-{}", out.empty() ? "" : ";", r[0].s, r[1].r, r[2].i, r[3].i);
    return out;
  }
  std::string stored() {
    return std::to_string(num("SELECT COUNT(*) FROM attendance_leave_requests")) + "/" +
           std::to_string(num("SELECT COUNT(*) FROM attendance_leave_days"));
  }
};

TEST_F(LeaveRequests, UnitsSlotsAndRefusals) {
  // Earlier requests the table runs against: an approved morning on 03-19 for position 4, a
  // rejected day on 03-20, and a pending menstrual half day in April for position 5.
  auto am = file({.user_no = 4, .start_date = "2024-03-19", .duration_kind = "half_day", .part = "am"});
  ASSERT_TRUE(am) << am.error().text;
  exec("UPDATE attendance_leave_requests SET status='approved' WHERE id=" + std::to_string(*am));
  auto rejected = file({.user_no = 4, .start_date = "2024-03-20"});
  ASSERT_TRUE(rejected);
  // This changes the request's status and does not touch its day row, so the later case on 03-20
  // shows that the status decides whether the slot is taken.
  exec("UPDATE attendance_leave_requests SET status='rejected' WHERE id=" + std::to_string(*rejected));
  // Uses half of April's one-day limit while still pending. The 04-10 case adds the other half,
  // 0.5 + 0.5 = 1, and the 04-11 case would reach 1.5 and is refused, so those two must keep their
  // order.
  ASSERT_TRUE(file({.user_no = 5, .start_date = "2024-04-09", .leave_type = "menstrual", .duration_kind = "half_day",
                    .part = "am"}));

  struct Case {
    const char* name;
    LeaveRequestInput in;
    std::string expect;  // the day rows, "rows:N" for their count, or the refusal
    const char* day_minutes = "480";
  };
  // The cases run in order on the same tables, so an accepted one takes its slot for those after
  // it. The split at 840 (14:00) gives both halves 240 worked minutes: 180 before the break and 60
  // after it, then 240 up to 18:00. Without working hours the halves meet at noon, 720. Night
  // shift hours after midnight count on from the work date: 02:00 is 1440 + 120 = 1560. Slots that
  // merely touch don't overlap, so an afternoon from 840 fits beside a morning that ends at 840.
  const std::vector<Case> cases = {
      {"Friday to Monday on a weekday roster", {.user_no = 1, .start_date = "2024-03-15", .end_date = "2024-03-18"},
       "2024-03-15:1:0-1440;2024-03-16:0:0-1440;2024-03-17:0:0-1440;2024-03-18:1:0-1440"},
      {"morning of a split day", {.user_no = 1, .start_date = "2024-03-19", .duration_kind = "half_day", .part = "am"},
       "2024-03-19:0.5:540-840"},
      {"afternoon of a split day", {.user_no = 1, .start_date = "2024-03-20", .duration_kind = "half_day", .part = "pm"},
       "2024-03-20:0.5:840-1080"},
      {"half day without any schedule", {.user_no = 2, .start_date = "2024-03-16", .duration_kind = "half_day", .part = "pm"},
       "2024-03-16:0.5:720-1440"},
      {"half day on a rest day", {.user_no = 1, .start_date = "2024-03-23", .duration_kind = "half_day", .part = "am"},
       "2024-03-23:0:0-720"},
      {"two hours", {.user_no = 1, .start_date = "2024-03-21", .duration_kind = "hours", .start_time = "9:00", .end_time = "11:00"},
       "2024-03-21:0.25:540-660"},
      {"hours in the break", {.user_no = 1, .start_date = "2024-03-21", .duration_kind = "hours", .start_time = "12:00", .end_time = "13:00"},
       "請假時段未落在當日工作時間內（休息時間不計入請假）"},
      {"a whole day in hours", {.user_no = 1, .start_date = "2024-03-22", .duration_kind = "hours", .start_time = "09:00", .end_time = "18:00"},
       "2024-03-22:1:540-1080"},
      {"more than a 420-minute day", {.user_no = 1, .start_date = "2024-03-25", .duration_kind = "hours", .start_time = "09:00", .end_time = "18:00"},
       "單次時數請假不可超過額度換算工作日", "420"},
      {"small hours of a night shift", {.user_no = 3, .start_date = "2024-03-15", .duration_kind = "hours", .start_time = "02:00", .end_time = "04:00"},
       "2024-03-15:0.25:1560-1680"},
      {"over midnight on a night shift", {.user_no = 3, .start_date = "2024-03-16", .duration_kind = "hours", .start_time = "23:00", .end_time = "01:00"},
       "2024-03-16:0.25:1380-1500"},
      {"over midnight without a night shift", {.user_no = 1, .start_date = "2024-03-26", .duration_kind = "hours", .start_time = "18:00", .end_time = "09:00"},
       "時數請假結束時間須晚於開始時間（非跨夜班別不可跨日）"},
      {"hours on a rest day", {.user_no = 1, .start_date = "2024-03-24", .duration_kind = "hours", .start_time = "09:00", .end_time = "10:00"},
       "休息日或非工作日不可申請時數請假"},
      {"unreadable start", {.user_no = 1, .start_date = "2024-03-26", .duration_kind = "hours", .start_time = "9點", .end_time = "10:00"},
       "開始時間格式無效"},
      {"menstrual up to one day a month", {.user_no = 5, .start_date = "2024-04-10", .leave_type = "menstrual", .duration_kind = "half_day", .part = "am"},
       "2024-04-10:0.5:0-720"},
      {"menstrual beyond one day a month", {.user_no = 5, .start_date = "2024-04-11", .leave_type = "menstrual", .duration_kind = "half_day", .part = "am"},
       "2024-04 生理假每月上限 1 日（超出部分請改請病假）"},
      {"afternoon beside an approved morning", {.user_no = 4, .start_date = "2024-03-19", .duration_kind = "half_day", .part = "pm"},
       "2024-03-19:0.5:840-1080"},
      {"a day over an approved morning", {.user_no = 4, .start_date = "2024-03-18", .end_date = "2024-03-19"},
       "2024-03-19 已有時段重疊的待覆核或已核准請假"},
      {"hours inside an approved morning", {.user_no = 4, .start_date = "2024-03-19", .duration_kind = "hours", .start_time = "10:00", .end_time = "11:00"},
       "2024-03-19 已有時段重疊的待覆核或已核准請假"},
      {"a rejected request blocks nothing", {.user_no = 4, .start_date = "2024-03-20"}, "2024-03-20:1:0-1440"},
      {"366 dates", {.user_no = 6, .start_date = "2024-01-01", .end_date = "2024-12-31", .leave_type = "other"}, "rows:366"},
      {"367 dates", {.user_no = 6, .start_date = "2025-01-01", .end_date = "2026-01-02", .leave_type = "other"},
       "單次請假期間最多 366 天"},
      {"end before start", {.user_no = 1, .start_date = "2024-03-27", .end_date = "2024-03-26"}, "結束日期不可早於開始日期"},
      {"unknown type", {.user_no = 1, .start_date = "2024-03-27", .leave_type = "vacation"}, "請假類別無效"},
      {"half day over two dates", {.user_no = 1, .start_date = "2024-03-27", .end_date = "2024-03-28", .duration_kind = "half_day", .part = "am"},
       "半日或時數請假只能選擇同一天"},
      {"unknown duration", {.user_no = 1, .start_date = "2024-03-27", .duration_kind = "week"}, "請選擇整日、半日或時數"},
      {"one-character reason", {.user_no = 1, .start_date = "2024-03-27", .reason = " 病 "}, "請假原因請填 2 至 300 個字"},
      {"nobody employed", {.user_no = 7, .start_date = "2024-03-27"}, "找不到在職人員"},
      {"full day with a part", {.user_no = 1, .start_date = "2024-03-27", .part = "am"}, "整日請假不需要填寫時段"},
      {"half day without a part", {.user_no = 1, .start_date = "2024-03-27", .duration_kind = "half_day"}, "請選擇上午或下午"},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so the 420 of one case does not carry over to the next.
    setting("attendance_leave_day_minutes", c.day_minutes);
    const std::string before = stored();
    auto id = file(c.in);
    if (!id) {
      // One field holds either outcome. An unexpected refusal is compared with the expected rows
      // here, and an unexpected success has its rows compared with the refusal text below, so both
      // fail under the case's name.
      EXPECT_EQ(id.error().text, c.expect) << c.name;
      EXPECT_EQ(stored(), before) << c.name;
      continue;
    }
    if (c.expect.starts_with("rows:")) {
      EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_leave_days WHERE request_id=" + std::to_string(*id)),
                std::stoi(c.expect.substr(5)))
          << c.name;
    } else {
      EXPECT_EQ(days_of(*id), c.expect) << c.name;
    }
  }
  // Hours are stored as two-digit times, full and half days without any.
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_leave_requests WHERE start_time='09:00' AND end_time='11:00'"), 1);
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_leave_requests WHERE duration_kind!='hours' AND start_time!=''"), 0);
}

TEST_F(LeaveRequests, TwoOverlappingApplicationsAtOnceStoreOne) {
  // Sized before the threads start, so each writes its own element and nothing reallocates under
  // them.
  std::vector<std::string> outcomes(2);
  auto apply = [&](std::size_t i) {
    auto conn = schema::open_db(temp.path());
    ASSERT_TRUE(conn);
    // Opened before the overlap is checked. If both threads could check first and write later,
    // each might find the days free and store its request. The assertion also requires the later
    // thread to wait its turn rather than be turned away.
    auto tx = db::Tx::immediate(*conn);
    ASSERT_TRUE(tx) << tx.error().display();
    // Called directly because file() works on the fixture's connection, so the fields that helper
    // would fill in are all given here.
    auto id = attendance::create_leave_request(
        *conn, {.user_no = 2, .start_date = "2024-05-06", .end_date = "2024-05-07", .leave_type = "personal",
                .reason = "家中有事", .duration_kind = "full_day", .requested_by = 1});
    outcomes[i] = id ? "stored" : id.error().text;
    if (id) {
      ASSERT_TRUE(tx->commit());
    }
  };
  std::thread a(apply, 0), b(apply, 1);
  a.join();
  b.join();
  // Which thread wins is not fixed. Sorting puts the refusal, which starts with a digit, before
  // "stored".
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"2024-05-06 已有時段重疊的待覆核或已核准請假", "stored"}));
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_leave_requests WHERE user_no=2"), 1);
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_leave_days WHERE user_no=2"), 2);
}

}  // namespace
