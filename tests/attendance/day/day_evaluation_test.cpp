// The workbench's judgement of one person-day: which punches a day may use when a neighbouring
// day's shift is nearer, how an "auto" day's shift is chosen, the totals and status words, the
// frozen rows of a closed month, and the row the day board shows. 2024-03-14 is a Thursday; the
// clock stands at 2024-03-15 10:00 unless a test moves it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attendance/day/day_evaluation.h"
#include "attendance/evaluation_depth.h"
#include "attendance/workbench/workbench_records.h"
#include "crypto/sha256.h"
#include "attendance/day/day_board_fixture.h"

namespace {

using namespace attendance;
using attendance_test::text_of;
using base::json::Value;

// Three dates in a row with the judged day in the middle. The last is the fixture's today, so kD
// is already over while kAfter is still running at 10:00.
constexpr const char* kD = "2024-03-14";
constexpr const char* kBefore = "2024-03-13";
constexpr const char* kAfter = "2024-03-15";

// Spans are minutes from midnight of the work date: 480 to 1020 is 08:00 to 17:00.
const Shift kDayShift{"日班", {{480, 1020}}, {}};
// Minutes above 1440 fall on the next date: 1800 is 06:00 there, so this shift runs from 22:00 to
// 06:00.
const Shift kNight{"夜班", {{1320, 1800}}, {}};
const Shift kMorning{"早班", {{480, 720}}, {}};
const Shift kAfternoon{"午班", {{780, 1020}}, {}};
const Shift kEarly{"清晨班", {{360, 600}}, {}};
const Shift kLate{"晚班", {{1080, 1320}}, {}};
const Shift kMid{"中班", {{540, 1080}}, {}};

Arrangement work(std::vector<Shift> shifts) { return {"work", std::move(shifts), ""}; }
// The order of the shifts matters here: the candidates in the row and the index of a confirmation
// are positions in this list, counted from 0.
Arrangement autoday(std::vector<Shift> shifts) { return {"auto", std::move(shifts), ""}; }
Arrangement off(const char* type = "rest") { return {type, {}, ""}; }

// The parse result is used unchecked, so pass nothing but a valid ISO date.
base::Date day(const char* text) { return *base::parse_iso_date(text); }

struct Punch {
  const char* date;
  const char* time;
  const char* direction = "";
};

class DayEvaluation : public attendance_test::DayBoardDb {
 protected:
  // Publishing the same day again adds a row instead of changing the old one. The returned id is
  // the revision a confirmation has to name.
  std::int64_t publish(std::int64_t person, const char* date, const Arrangement& a) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                       "VALUES(?1,?2,?3,'r',1)",
                       person, date, write_arrangement_payload(a)));
    return db.last_insert_rowid();
  }
  // The index picks a shift of that revision, counted from 0: with {kDayShift, kMid}, 1 means 中班.
  void confirm(std::int64_t person, const char* date, std::int64_t revision, int index) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_confirmations(person_id,work_date,source_revision,shift_index,reason,"
                       "created_by) VALUES(?1,?2,?3,?4,'r',1)",
                       person, date, revision, index));
  }
  void punches(std::uint32_t user_no, const std::vector<Punch>& list) {
    for (const Punch& p : list)
      punch(user_no, p.date, p.time, *p.direction ? db::Value(p.direction) : db::Value());
  }
  // Two things can be missing: the outcome may be an error, or it may succeed with no row because
  // the workbench has no say in the day. Both fail the test here, so a test that expects either
  // one calls evaluate_day itself.
  Value eval(std::uint32_t user_no, const char* date = kD) {
    auto r = evaluate_day(db, user_no, day(date));
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    EXPECT_TRUE(r && *r) << "the workbench did not take the day";
    return r && *r ? **r : Value{};
  }
};

// The pointer lies inside `row`, so the row must be kept in a variable for as long as the pointer
// is used. The same holds for punch_entry.
const Value* pair_at(const Value& row, std::size_t i) {
  const Value* pairs = row.find("pairs");
  return pairs && i < pairs->array.size() ? &pairs->array[i] : nullptr;
}
// Keys are the punch's own date and time, as in "2024-03-14T07:00", and not the work date it is
// counted for.
const Value* punch_entry(const Value& row, const std::string& key) {
  for (const Value& p : row.find("punches")->array)
    if (p.find("key")->text == key) return &p;
  return nullptr;
}
// The flags are compared as one JSON text, so their order is checked as well as their words.
std::string flags_of(const Value& row) { return text_of(row, "flags"); }

TEST_F(DayEvaluation, TheBoardShowsWorkbenchRowsBesideRosterRows) {
  const auto planned = add_person(1, "甲");
  publish(planned, kD, work({kDayShift}));
  punches(1, {{kD, "08:00"}, {kD, "17:00"}});

  // Only the day before is planned: the roster's day is checked against it.
  const auto neighbour = add_person(2, "乙");
  // The roster is assigned by person id, while punches and evaluations go by user number; the two
  // need not be equal.
  assign(neighbour, daily_roster("日表", shift("常日", 540, 1080)), "2024-03-01");
  publish(neighbour, kBefore, work({kDayShift}));

  // The employment ends on the day before kD, so the published shift must no longer count although
  // its row is still there.
  const auto gone = add_person(3, "丙");
  publish(gone, kD, work({kDayShift}));
  ASSERT_TRUE(db.run("UPDATE users SET employment_end='2024-03-13' WHERE user_no=3"));
  add_person(4, "丁");

  const std::string text = row_text(kD, 1);
  // rfind with position 0 matches at the very start or not at all, so this is a prefix test on the
  // served text. It pins the first members and their order, which parsing would hide.
  EXPECT_EQ(text.rfind(R"({"absent_minutes":0,"arrangement":{"day_type":"work","note":"","shifts":[)", 0), 0u) << text;
  auto parsed = base::json::parse(text);
  ASSERT_TRUE(parsed) << text;
  const Value& planned_row = *parsed;
  EXPECT_EQ(text_of(planned_row, "engine"), "workbench_v1");
  EXPECT_EQ(text_of(planned_row, "status"), "已打卡");
  EXPECT_EQ(text_of(planned_row, "late_minutes"), "null");
  EXPECT_EQ(text_of(planned_row, "leave_pending_units"), "0");
  // From 08:00 to 17:00 is 1020 - 480 = 540 minutes.
  EXPECT_EQ(text_of(planned_row, "observed_minutes"), "540");
  EXPECT_EQ(text_of(planned_row, "first"), "08:00");
  EXPECT_EQ(text_of(planned_row, "last"), "17:00");
  EXPECT_EQ(text_of(*planned_row.find("shift"), "segments"), R"(["08:00-17:00"])");

  const Value two = eval(2);
  EXPECT_EQ(text_of(two, "source"), "相鄰新班次核對");
  // Nothing is published for this person on kD itself, so there is no revision to name and the row
  // carries 0. The shift still comes from the roster.
  EXPECT_EQ(text_of(two, "source_revision"), "0");
  EXPECT_EQ(text_of(*two.find("shift"), "name"), "常日");

  const Value three = eval(3);
  EXPECT_EQ(text_of(three, "day_type"), "unassigned");
  EXPECT_EQ(text_of(three, "status"), "未排班");
  EXPECT_EQ(text_of(*three.find("arrangement"), "note"), "非任職期間");
  EXPECT_EQ(text_of(three, "source"), "個人日期安排 · 非任職期間");

  // Without any published day, success with an empty result tells the caller to use the roster
  // engine. The board's row for this person then has no "engine" member.
  auto none = evaluate_day(db, 4, day(kD));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(text_of(row(kD, 4), "engine"), "<missing>");
}

TEST_F(DayEvaluation, PunchesNearMidnightGoToTheNearerDay) {
  const auto p = add_person(1);
  publish(p, kBefore, work({kNight}));
  publish(p, kD, work({kDayShift}));
  // 06:05 is five minutes after the night shift's end and far from 08:00; 07:00 lies exactly
  // between the two and goes to the day before.
  punches(1, {{kBefore, "22:00"}, {kD, "06:05"}, {kD, "07:00"}, {kD, "08:00"}, {kD, "17:00"}});
  const Value row = eval(1);
  // A punch given to the neighbouring day stays in the list, marked unused and with the reason, so
  // the row still explains where it went.
  for (const char* key : {"2024-03-14T06:05", "2024-03-14T07:00"}) {
    const Value* e = punch_entry(row, key);
    ASSERT_TRUE(e) << key;
    EXPECT_EQ(text_of(*e, "used"), "false") << key;
    EXPECT_EQ(text_of(*e, "exclusion"), "已歸屬相鄰班次") << key;
  }
  EXPECT_EQ(text_of(*pair_at(row, 0), "in_key"), "2024-03-14T08:00");
  EXPECT_EQ(text_of(row, "status"), "已打卡");

  // Seen from the night, the tie stays with it and its out-punch falls on the next date.
  const Value night = eval(1, kBefore);
  // The end at minute 1800 is shown as a time of day, 1800 - 1440 = 360 or 06:00; cross_midnight
  // tells that it belongs to the next date.
  EXPECT_EQ(text_of(*night.find("shift"), "end"), "06:00");
  EXPECT_EQ(text_of(*night.find("shift"), "cross_midnight"), "true");
  EXPECT_EQ(text_of(*pair_at(night, 0), "out_key"), "2024-03-14T07:00");
  const Value* out = punch_entry(night, "2024-03-14T07:00");
  ASSERT_TRUE(out);
  EXPECT_EQ(text_of(*out, "date"), kD);
  EXPECT_EQ(text_of(*out, "time"), "07:00");
  EXPECT_EQ(text_of(*out, "used"), "true");
  // The other half of the rule: the day shift's in-punch is shut out of the night, so both days
  // agree on who owns each punch and none is counted twice.
  EXPECT_EQ(text_of(*punch_entry(night, "2024-03-14T08:00"), "exclusion"), "已歸屬相鄰班次");
}

TEST_F(DayEvaluation, AnAutoDayChoosesItsShift) {
  struct Case {
    const char* name;
    std::vector<Shift> shifts;
    std::vector<Punch> punches;
    std::string shift;  // the evaluated shift's name, empty: none
    std::string candidates;
    std::string status;
    std::string flags;
  };
  // In the second case the punches cannot decide: 08:30 is 30 minutes from both starts (08:00 and
  // 09:00), and 17:30 is 30 minutes from both ends (17:00 and 18:00). Both stay candidates and no
  // shift is chosen. In the third, the last possible end, 22:00 on kD, has passed without a punch,
  // so no candidate is left and the day is flagged.
  const std::vector<Case> cases = {
      {"one candidate", {kEarly, kLate}, {{kD, "06:00"}, {kD, "10:00"}}, "清晨班", "[0]", "已打卡", "[]"},
      {"two single-segment candidates", {kDayShift, kMid}, {{kD, "08:30"}, {kD, "17:30"}}, "", "[0,1]", "班別待確認",
       R"(["自動判班待確認"])"},
      {"nothing punched after every end", {kEarly, kLate}, {}, "", "[]", "班別待確認", R"(["應出勤但無法辨識班別"])"},
  };
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new person for each case keeps the punches and published days of one case out of the next.
    const auto p = add_person(++n);
    publish(p, kD, autoday(c.shifts));
    punches(n, c.punches);
    const Value row = eval(n);
    // When no shift is expected, "shift" itself is null and has no name to read, so the member is
    // compared with "null"; otherwise the name inside it is compared.
    EXPECT_EQ(c.shift.empty() ? "null" : text_of(*row.find("shift"), "name"),
              c.shift.empty() ? text_of(row, "shift") : c.shift);
    EXPECT_EQ(text_of(row, "candidates"), c.candidates);
    EXPECT_EQ(text_of(row, "status"), c.status);
    EXPECT_EQ(flags_of(row), c.flags);
  }

  // A confirmation decides for the revision it was made for, and no longer once republished.
  const auto p = add_person(10);
  const auto revision = publish(p, kD, autoday({kDayShift, kMid}));
  punches(10, {{kD, "08:30"}, {kD, "17:30"}});
  confirm(p, kD, revision, 1);
  // This confirmation names another revision and picks the other shift. It is written last, so
  // taking the newest confirmation without looking at its revision would give 日班 below.
  confirm(p, kD, revision - 1000, 0);
  Value row = eval(10);
  EXPECT_EQ(text_of(*row.find("shift"), "name"), "中班");
  // Confirming settles the shift but leaves the candidates as the punches gave them.
  EXPECT_EQ(text_of(row, "candidates"), "[0,1]");
  // The content is the same, yet the revision is new, so the confirmation no longer applies and
  // the day waits for one again.
  publish(p, kD, autoday({kDayShift, kMid}));
  row = eval(10);
  EXPECT_EQ(text_of(row, "shift"), "null");
  EXPECT_EQ(text_of(row, "status"), "班別待確認");
}

TEST_F(DayEvaluation, SeveralShiftsShareTheDaysPunches) {
  const auto p = add_person(1);
  publish(p, kD, work({kMorning, kAfternoon}));
  // 12:30 is as near to 12:00 as to 13:00: the earlier shift takes it.
  punches(1, {{kD, "08:00"}, {kD, "12:30"}, {kD, "13:00"}, {kD, "17:00"}});
  const Value row = eval(1);
  EXPECT_EQ(text_of(*pair_at(row, 0), "out_key"), "2024-03-14T12:30");
  EXPECT_EQ(text_of(*pair_at(row, 1), "in_key"), "2024-03-14T13:00");
  EXPECT_EQ(text_of(*row.find("shift"), "name"), "早班＋午班");
  EXPECT_EQ(text_of(row, "status"), "已打卡");
  // The morning shift ends at 12:00 and its out-punch is at 12:30, which makes the 30 minutes. The
  // afternoon is punched exactly at its start and end and adds nothing.
  EXPECT_EQ(text_of(row, "overtime_observed_minutes"), "30");
}

TEST_F(DayEvaluation, OvertimeStretchesTheLastShiftUpToTheDayChange) {
  struct Case {
    const char* name;
    std::vector<Shift> shifts;
    std::vector<Span> overtime;
    const char* day_change;
    std::optional<std::int64_t> limit;
  };
  // The limits are minutes from midnight of the work date. An hour after overtime ending at 1260
  // is 1320. Overtime to 1680 would allow 1740, but the day change at 03:59 is 1440 + 239 = 1679
  // and comes first. With 05:00 in place of an unreadable setting it is 1440 + 300 = 1740. For the
  // night shift, 1679 lies before its own end at 1800, so the limit is its next start, 1320 + 1440
  // = 2760. Without overtime there is no limit to set.
  const std::vector<Case> cases = {
      {"an hour after the overtime", {kDayShift}, {{1020, 1260}}, "03:59", 1320},
      {"the day change comes first", {kDayShift}, {{1020, 1680}}, "03:59", 1679},
      {"an unreadable day change is 05:00", {kDayShift}, {{1020, 1800}}, "bad", 1740},
      {"a night shift stops at the next start", {kNight}, {{1800, 2880}}, "03:59", 2760},
      {"no overtime", {kDayShift}, {}, "03:59", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(window_end_limit(c.shifts, c.overtime, c.day_change), c.limit) << c.name;

  const auto p = add_person(1);
  publish(p, kD, work({kDayShift}));
  // Overtime to 21:00 moves the limit to 22:00, which lets the punch at 21:50 below still close
  // the shift.
  overtime(1, kD, "17:00", "21:00");
  punches(1, {{kD, "08:00"}, {kD, "21:50"}});
  const Value row = eval(1);
  EXPECT_EQ(text_of(*pair_at(row, 0), "out_key"), "2024-03-14T21:50");
  // Observed overtime runs from the shift's end to the punch, 1310 - 1020 = 290 minutes. The
  // request covers 240 of them, and the overlap cannot exceed that.
  EXPECT_EQ(text_of(row, "overtime_observed_minutes"), "290");
  EXPECT_EQ(text_of(row, "overtime_approved_minutes"), "240");
  EXPECT_EQ(text_of(row, "overtime_approved_observed_overlap_minutes"), "240");
}

TEST_F(DayEvaluation, DaysOffPairTheirPunches) {
  struct Case {
    const char* name;
    std::vector<Punch> punches;
    bool approved_overtime;
    std::string first, last, observed, flags;
  };
  // The observed time runs from the earliest in-punch to the latest out-punch of a group: 09:00
  // and 09:01 in with 18:00 out give 540, while 17:00 and 17:01 out after 08:00 in give 541.
  // Without directions the first and last punch count and the one between is passed over. A lone
  // out-punch fills "last" but leaves "first" empty, and without a pair the time is 0.
  const std::vector<Case> cases = {
      {"near-duplicate in-punches", {{kD, "09:00", "in"}, {kD, "09:01", "in"}, {kD, "18:00", "out"}}, false, "09:00",
       "18:00", "540", R"(["休息日有打卡"])"},
      {"inside approved overtime", {{kD, "09:00", "in"}, {kD, "18:00", "out"}}, true, "09:00", "18:00", "540", "[]"},
      {"a group opened by an out-punch", {{kD, "08:00", "in"}, {kD, "17:00", "out"}, {kD, "17:01", "out"}}, false,
       "08:00", "17:01", "541", R"(["休息日有打卡"])"},
      {"three without direction", {{kD, "08:00"}, {kD, "12:00"}, {kD, "17:00"}}, false, "08:00", "17:00", "540",
       R"(["休息日有打卡"])"},
      {"an empty direction before an out", {{kD, "08:00", "in"}, {kD, "12:00"}, {kD, "17:00", "out"}}, false, "08:00",
       "17:00", "540", R"(["休息日有打卡"])"},
      {"only an out-punch", {{kD, "18:00", "out"}}, false, "", "18:00", "0", R"(["休息日有打卡"])"},
      {"nothing", {}, false, "", "", "0", "[]"},
  };
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = add_person(++n);
    publish(p, kD, off());
    punches(n, c.punches);
    // The request spans exactly the punched hours. With it the work is accounted for and the flag
    // for punches on a rest day goes away; the observed minutes stay the same.
    if (c.approved_overtime) overtime(n, kD, "09:00", "18:00");
    const Value row = eval(n);
    EXPECT_EQ(text_of(row, "first"), c.first);
    EXPECT_EQ(text_of(row, "last"), c.last);
    EXPECT_EQ(text_of(row, "observed_minutes"), c.observed);
    // A day off has no planned hours, so whatever time is observed counts as overtime too.
    EXPECT_EQ(text_of(row, "overtime_observed_minutes"), c.observed);
    EXPECT_EQ(flags_of(row), c.flags);
    EXPECT_EQ(text_of(row, "status"), "休息日");
    // In these cases a flag is the one thing that asks for a review; the status stays 休息日 either
    // way.
    EXPECT_EQ(text_of(row, "needs_review"), c.flags == "[]" ? "false" : "true");
    EXPECT_EQ(text_of(row, "shift"), "null");
  }
}

TEST_F(DayEvaluation, TheStatusFollowsTheSegments) {
  struct Case {
    const char* name;
    std::vector<Punch> punches;
    bool half_day_leave;
    std::string status, absent;
  };
  // The two shifts are 240 minutes each. With no punches 480 are absent, and with the morning
  // punched the afternoon's 240 remain. Half a day of leave also takes away 240, but the status
  // then speaks of the leave instead of missing punches.
  const std::vector<Case> cases = {
      {"all punched", {{kD, "08:00"}, {kD, "12:00"}, {kD, "13:00"}, {kD, "17:00"}}, false, "已打卡", "0"},
      {"nothing punched", {}, false, "未打卡", "480"},
      {"one segment unpunched", {{kD, "08:00"}, {kD, "12:00"}}, false, "部分未打卡", "240"},
      {"the other half on leave", {}, true, "部分請假", "240"},
  };
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = add_person(++n);
    publish(p, kD, work({kMorning, kAfternoon}));
    punches(n, c.punches);
    if (c.half_day_leave) leave(n, kD, kD, {.kind = "half_day", .units = 0.5});
    const Value row = eval(n);
    EXPECT_EQ(text_of(row, "status"), c.status);
    EXPECT_EQ(text_of(row, "absent_minutes"), c.absent);
  }
}

TEST_F(DayEvaluation, ReviewFlagsOfTheLastStage) {
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('tcp:10.0.0.9:4370#1','10.0.0.9',1,'大門')");
  // The health row must carry the same key as the configured device, or the error would not belong
  // to any machine in use.
  exec("INSERT INTO event_transport_health(source_device,state) VALUES('tcp:10.0.0.9:4370#1','transport_error')");
  const auto p = add_person(1);
  publish(p, kD, work({kDayShift}));
  publish(p, kAfter, work({kDayShift}));
  // The shift on kAfter has begun but not ended at 10:00, so its missing out-punch is not yet held
  // against the day.
  punches(1, {{kD, "08:00"}, {kD, "17:00"}, {kAfter, "08:00"}});
  correction(1, kD, kD, "12:00", "in", "pending");
  // A stored overtime time that does not read no longer stops the evaluation.
  overtime(1, kD, "25:99", "21:00");

  const Value past = eval(1);
  // Both flags concern requests, not punches, so the status below is still 已打卡.
  EXPECT_EQ(flags_of(past), R"(["加班申請時間無效，未計入","補登待覆核"])");
  EXPECT_EQ(text_of(past, "status"), "已打卡");
  // The machine is unreachable in this evaluation too; for a day that is over, that does not make
  // the data incomplete.
  EXPECT_EQ(text_of(past, "data_incomplete"), "false");
  EXPECT_EQ(text_of(past, "pending_corrections"), "1");
  // The request with the unreadable time is still counted as approved; the flag says that its time
  // is left out.
  EXPECT_EQ(text_of(past, "overtime_approved"), "1");

  // Today, with a card machine unreachable, the day may still be missing punches.
  const Value today = eval(1, kAfter);
  EXPECT_EQ(text_of(today, "data_incomplete"), "true");
  EXPECT_EQ(flags_of(today), R"(["考勤卡機離線，打卡資料可能尚未收齊"])");
  EXPECT_EQ(text_of(today, "status"), "進行中");
}

TEST_F(DayEvaluation, AClosedMonthShowsItsCheckedSnapshot) {
  const auto p = add_person(1);
  publish(p, kD, work({kDayShift}));
  punches(1, {{kD, "08:00"}});
  const std::string stored = base::json::dump(base::json::Object{{"engine", Value("workbench_v1")},
                                                                  {"person_id", Value(p)},
                                                                  {"date", Value(kD)},
                                                                  {"status", Value("已打卡")}});
  // The snapshot holds two workbench rows for the same person and date, of which the first must be
  // shown, and a row for the day before that names no engine.
  const std::string snapshot = R"({"daily_rows":[)" + stored +
                               R"(,{"engine":"workbench_v1","person_id":)" + std::to_string(p) +
                               R"(,"date":"2024-03-14","status":"第二筆"},{"date":"2024-03-13","person_id":)" +
                               std::to_string(p) + R"(,"status":"舊引擎"}]})";
  // The digest is taken over the exact text stored. Changing the snapshot without it makes the
  // month refuse to show.
  ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                     "closed_by) VALUES('2024-03',2,'closed',?1,?2,1)",
                     snapshot, crypto::sha256_hex(snapshot)));
  Value row = eval(1);
  EXPECT_EQ(text_of(row, "status"), "已打卡");
  EXPECT_EQ(text_of(row, "frozen"), "true");
  // The version comes from the close's own row, as the stored day rows do not carry it.
  EXPECT_EQ(text_of(row, "close_version"), "2");
  // A roster-engine row in the snapshot is no frozen workbench row: the day is evaluated afresh.
  EXPECT_EQ(text_of(eval(1, kBefore), "frozen"), "<missing>");

  // Within one range evaluation the snapshot is read and checked once.
  {
    // The cache of close rows lives as long as this object, so the braces around it are part of
    // the test: they end the range before the cache is checked for being empty.
    EvaluationDepth range;
    EXPECT_EQ(text_of(eval(1), "frozen"), "true");
    // A blank at the end leaves the JSON as readable as before but changes its digest. The next
    // evaluation still succeeds, which shows that the text was not read again inside the range.
    ASSERT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json=snapshot_json||' '"));
    EXPECT_EQ(text_of(eval(1), "frozen"), "true");
    EXPECT_EQ(close_row_cache().size(), 1u);
  }
  EXPECT_TRUE(close_row_cache().empty());
  // The first and last day of the month have no stored row, yet they are refused as well: the
  // snapshot is checked before a row is looked for.
  for (const char* date : {kD, "2024-03-01", "2024-03-31"}) {
    auto tampered = evaluate_day(db, 1, day(date));
    ASSERT_FALSE(tampered) << date;
    EXPECT_EQ(tampered.error().text, "已結算考勤快照完整性核對失敗，停止顯示計算結果");
  }
  // One refused month fails the whole board; it does not show other people's rows beside the
  // error.
  auto board = evaluate_attendance_days(db, kD, "", "all", 1);
  ASSERT_FALSE(board);
  EXPECT_EQ(board.error().text, "已結算考勤快照完整性核對失敗，停止顯示計算結果");
}

// A closed month's workbench rows stay what the board shows after the workbench is no longer used.
TEST_F(DayEvaluation, AClosedMonthsRowsShowOnTheBoardWithoutTheWorkbenchInUse) {
  const auto p = add_person(1);
  add_person(2);
  punches(2, {{kD, "08:00"}});
  const std::string snapshot = R"({"daily_rows":[{"engine":"workbench_v1","person_id":)" + std::to_string(p) +
                               R"(,"date":"2024-03-14","status":"已打卡"}]})";
  ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                     "closed_by) VALUES('2024-03',1,'closed',?1,?2,1)",
                     snapshot, crypto::sha256_hex(snapshot)));
  // Nothing is published in this test, so the workbench counts as not in use. This is asserted
  // first because the board could otherwise show the frozen row simply by way of a workbench in
  // use.
  auto in_use = workbench_in_use(db);
  ASSERT_TRUE(in_use && !*in_use);
  const Value frozen = row(kD, 1);
  EXPECT_EQ(text_of(frozen, "status"), "已打卡");
  EXPECT_EQ(text_of(frozen, "frozen"), "true");
  EXPECT_EQ(text_of(row(kD, 2), "frozen"), "<missing>");  // no stored row: evaluated afresh
  EXPECT_EQ(text_of(row(kD, 2), "punch_count"), "1");
}

// Seconds are cut off, not rounded: 08:00:30 stays 480, and 23:59:59 gives 1439 and so never
// reaches the next day. A punch time is a time within one date, so 25:00 is refused, unlike shift
// spans, which may run past 1440.
TEST(PunchTime, ReadsMinutesAndDropsSeconds) {
  EXPECT_EQ(parse_punch_time("08:00"), 480);
  EXPECT_EQ(parse_punch_time("08:00:30"), 480);
  EXPECT_EQ(parse_punch_time("23:59:59"), 1439);
  EXPECT_EQ(parse_punch_time("8:00:3x"), std::nullopt);
  EXPECT_EQ(parse_punch_time("25:00"), std::nullopt);
  EXPECT_EQ(parse_punch_time(""), std::nullopt);
}

}  // namespace
