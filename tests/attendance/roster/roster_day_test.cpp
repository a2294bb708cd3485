/*
 * Checks what the day evaluation reports for one person on one date. Each test writes shifts,
 * rosters, punches, leave or settings into the fixture's database, then reads the evaluated row
 * back and compares its entire JSON text or single fields of it. Status, lateness and early
 * leaving are covered by one parameterized test fed from a table of cases, where the clock and the
 * cutoff vary too. The closing tests store shift data that the forms are not involved in, and look
 * at how the evaluation degrades or which error it returns.
 */
#include "attendance/roster/roster_day.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "attendance/day/day_board_fixture.h"

namespace attendance_test {
namespace {

// With the clock a day further on, a day shift on this date is over, so a lone morning punch reads
// as a missing closing punch and not as a shift still running.
constexpr char kD[] = "2024-03-14";  // Thursday; the clock stands on the 15th at 10:00

class RosterDayTest : public DayBoardDb {};

TEST_F(RosterDayTest, GoldenRowsOfARosterDayAndOfAPersonWithoutRoster) {
  const auto person = add_person(7, "王小明");
  add_person(8, "陳\"大\"同");
  // Times are minutes after midnight: 540 is 09:00, 1080 is 18:00, and the break runs from 720
  // (12:00) to 780 (13:00). The last two numbers are the late and early grace.
  const auto early = shift("早班", 540, 1080, 720, 780, 5, 0);
  assign(person, daily_roster("週", early), "2024-01-01");
  // One minute beyond the grace of 5. The row then reports the full 6 minutes since 09:00, not the
  // 1 minute over the grace.
  punch(7, kD, "09:06");
  punch(7, kD, "18:03", db::Value(), "門口");
  punch(8, kD, "10:00");
  // From 09:06 to 18:03 is 537 minutes; less the 60 of the break that gives 477 observed, and the
  // 3 minutes after 18:00 count as observed overtime. The comparison is on text, so key order and
  // number format such as 0.00 matter as well.
  EXPECT_EQ(row_text(kD, 7),
            R"({"date":"2024-03-14","user_no":7,"name":"王小明","day_type":"工作日","day_kind":"workday",)"
            R"("source":"週表","shift":{"id":1,"name":"早班","start":"09:00","end":"18:00","break_start":"12:00",)"
            R"("break_end":"13:00","segments":[],"late_grace":5,"early_grace":0,"cross_midnight":false},)"
            R"("schedule_warnings":["連續排班至少 6 天，已達管理提醒門檻 6 天"],"first":"09:06","last":"18:03",)"
            R"("record_mode":"first_last","punch_count":2,"segments_expected":0,"segment_review":false,)"
            R"("observed_minutes":477,"overtime_observed_minutes":3,"overtime_approved_minutes":0,)"
            R"("overtime_approved_observed_overlap_minutes":0,"pending_corrections":0,"overtime_pending":0,)"
            R"("overtime_approved":0,"leave_pending":0,"leave_approved":0,"leave_pending_units":0.00,)"
            R"("leave_approved_units":0.00,"leave_label":"","status":"已打卡","late_minutes":6,"early_minutes":null,)"
            R"("punches":[{"date":"2024-03-14","time":"09:06","source":"","direction":""},)"
            R"({"date":"2024-03-14","time":"18:03","source":"門口","direction":""}]})");
  // Without a roster the row has another shape: day_kind, the segment fields and the late and
  // early minutes are absent, and record_mode comes after status. A single punch serves as both
  // first and last, which leaves 0 observed minutes.
  EXPECT_EQ(row_text(kD, 8),
            R"({"date":"2024-03-14","user_no":8,"name":"陳\"大\"同","day_type":"尚未指派班表","source":"","shift":null,)"
            R"("schedule_warnings":[],"first":"10:00","last":"10:00","punch_count":1,"observed_minutes":0,)"
            R"("overtime_observed_minutes":0,"overtime_approved_minutes":0,)"
            R"("overtime_approved_observed_overlap_minutes":0,"pending_corrections":0,"overtime_pending":0,)"
            R"("overtime_approved":0,"leave_pending":0,"leave_approved":0,"leave_pending_units":0.00,)"
            R"("leave_approved_units":0.00,"leave_label":"","status":"未排班有打卡","record_mode":"first_last",)"
            R"("punches":[{"date":"2024-03-14","time":"10:00","source":"","direction":""}]})");
}

// One person-day per case: its shift, the clock, its punches and leave, and what the row says.
struct DayCase {
  const char* what;
  int start = 540, end = 1080;
  // Split and night cases set both to nullopt, because the default 12:00 to 13:00 break would
  // otherwise be stored with their shifts.
  std::optional<int> break_start = 720, break_end = 780;
  int late_grace = 0, early_grace = 0;
  // Offsets in minutes from the shift's start, not times of day: with a start of 540, {0, 180} is
  // 09:00 to 12:00 and {300, 540} is 14:00 to 18:00. Two segments expect four punches, so three
  // lead to the review status.
  std::vector<std::pair<int, int>> segments;
  std::string date = kD;
  // Day and hour in March 2024. Cases about a shift under way use the 15th as their date, so the
  // hour decides: 8 is before the start, 10 is running, and 12 already counts as the break that
  // begins at 12:00.
  int clock_day = 15, clock_hour = 10;
  std::vector<std::pair<std::string, std::string>> punches;  // (date or "" for the day, time)
  std::optional<Leave> leave;
  // Empty leaves the setting unwritten. A punch at the cutoff itself still belongs to the day
  // before: 06:02 on the 14th closes the night shift of the 13th when the cutoff is 06:02, but
  // falls outside it under the default.
  std::string cutoff;
  std::string status;
  // Compared as JSON text, so a case that leaves these alone still asserts that no lateness or
  // early leaving is reported.
  std::string late = "null", early = "null";
};

class RosterDayCases : public DayBoardDb, public ::testing::WithParamInterface<DayCase> {};

TEST_P(RosterDayCases, StatusLateAndEarly) {
  const DayCase& c = GetParam();
  stand_at(2024, 3, c.clock_day, c.clock_hour);
  setting("attendance_warning_max_consecutive_days", "0");
  if (!c.cutoff.empty()) setting("attendance_day_cutoff", c.cutoff);
  const auto person = add_person(7, "王小明");
  const auto s = shift("班", c.start, c.end, c.break_start, c.break_end, c.late_grace, c.early_grace);
  // Segment numbers start at 1 and follow the order of the list, since the counter is raised
  // before it is bound.
  int no = 0;
  for (const auto& [from, to] : c.segments)
    EXPECT_TRUE(db.run("INSERT INTO attendance_shift_segments(shift_id,segment_no,start_offset,end_offset) "
                       "VALUES(?1,?2,?3,?4)",
                       s, ++no, from, to));
  // Starting in January puts a shift on each date the cases use, the 13th to the 15th of March.
  assign(person, daily_roster("週", s), "2024-01-01");
  for (const auto& [date, time] : c.punches) punch(7, date.empty() ? c.date : date, time);
  if (c.leave) leave(7, c.date, c.date, *c.leave);
  const auto r = row(c.date, 7);
  EXPECT_EQ(text_of(r, "status"), c.status);
  EXPECT_EQ(text_of(r, "late_minutes"), c.late);
  EXPECT_EQ(text_of(r, "early_minutes"), c.early);
}

// The other members keep Leave's defaults, including the status, which is why the pending case
// spells out its own Leave. The shift has 480 working minutes, so half is 240: counted from 09:00
// with the break skipped, that ends at 14:00. Leaving at 13:50 on an afternoon half-day is
// therefore 10 minutes early, and arriving at 13:50 after a morning one is not late.
Leave half(const char* part) { return {.kind = "half_day", .part = part, .units = 0.5}; }
// Leave touching the start or end of the shift moves that edge. Leave from 09:00 to 12:30 ends
// inside the break, so work resumes at 13:00 and a punch at 13:02 is 2 minutes late. The units
// stay 0.25 whatever the range, as these cases compare only status, late and early.
Leave hours(const char* from, const char* to) {
  return {.kind = "hours", .start_time = from, .end_time = to, .units = 0.25};
}

INSTANTIATE_TEST_SUITE_P(
    Days, RosterDayCases,
    ::testing::Values(
        DayCase{.what = "inside the late grace", .late_grace = 5, .punches = {{"", "09:05"}, {"", "18:00"}},
                .status = "已打卡"},
        DayCase{.what = "past the late grace", .late_grace = 5, .punches = {{"", "09:06"}, {"", "18:00"}},
                .status = "已打卡", .late = "6"},
        DayCase{.what = "morning half-day moves the start past the break", .punches = {{"", "13:50"}, {"", "18:00"}},
                .leave = half("am"), .status = "已打卡"},
        DayCase{.what = "afternoon half-day moves the end", .punches = {{"", "09:00"}, {"", "14:05"}},
                .leave = half("pm"), .status = "已打卡"},
        DayCase{.what = "afternoon half-day, left early", .punches = {{"", "09:00"}, {"", "13:50"}},
                .leave = half("pm"), .status = "已打卡", .early = "10"},
        DayCase{.what = "hourly leave in the morning", .punches = {{"", "11:03"}, {"", "18:00"}},
                .leave = hours("09:00", "11:00"), .status = "已打卡", .late = "3"},
        DayCase{.what = "hourly leave ending in the break", .punches = {{"", "13:02"}, {"", "18:00"}},
                .leave = hours("09:00", "12:30"), .status = "已打卡", .late = "2"},
        DayCase{.what = "hourly leave at the end", .punches = {{"", "09:00"}, {"", "15:58"}},
                .leave = hours("16:00", "18:00"), .status = "已打卡", .early = "2"},
        DayCase{.what = "full-day leave with punches", .punches = {{"", "10:00"}, {"", "11:00"}},
                .leave = Leave{}, .status = "請假日有打卡"},
        DayCase{.what = "full-day leave", .leave = Leave{}, .status = "請假"},
        DayCase{.what = "partial leave, no punch", .leave = half("am"), .status = "部分請假"},
        DayCase{.what = "pending partial leave, no punch",
                .leave = Leave{.status = "pending", .kind = "half_day", .part = "am", .units = 0.5},
                .status = "部分請假待覆核"},
        DayCase{.what = "split shift, a punch short",
                .break_start = std::nullopt, .break_end = std::nullopt, .segments = {{0, 180}, {300, 540}},
                .punches = {{"", "09:00"}, {"", "12:00"}, {"", "18:00"}}, .status = "多段打卡待覆核"},
        DayCase{.what = "split shift, punches match",
                .break_start = std::nullopt, .break_end = std::nullopt, .segments = {{0, 180}, {300, 540}},
                .punches = {{"", "09:00"}, {"", "12:00"}, {"", "14:00"}, {"", "18:00"}}, .status = "已打卡"},
        DayCase{.what = "before the start with a punch", .date = "2024-03-15", .clock_hour = 8,
                .punches = {{"", "07:55"}}, .status = "尚未上班"},
        DayCase{.what = "in the break", .date = "2024-03-15", .clock_hour = 12, .punches = {{"", "08:55"}},
                .status = "休息中"},
        DayCase{.what = "running", .date = "2024-03-15", .punches = {{"", "08:55"}}, .status = "進行中"},
        DayCase{.what = "shift over without punches", .status = "未打卡"},
        DayCase{.what = "one punch", .punches = {{"", "09:00"}}, .status = "缺下班卡"},
        DayCase{.what = "night shift, the closing punch past the cutoff", .start = 1320, .end = 360,
                .break_start = std::nullopt, .break_end = std::nullopt, .date = "2024-03-13",
                .punches = {{"", "21:58"}, {"2024-03-14", "06:02"}}, .status = "缺下班卡"},
        DayCase{.what = "night shift with the cutoff moved", .start = 1320, .end = 360,
                .break_start = std::nullopt, .break_end = std::nullopt, .date = "2024-03-13",
                .punches = {{"", "21:58"}, {"2024-03-14", "06:02"}}, .cutoff = "06:02", .status = "已打卡"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RosterDayTest, DirectionModeNamesTheMissingPunch) {
  const auto person = add_person(7);
  assign(person, daily_roster("週", shift("班", 540, 1080)), "2024-01-01");
  // A stated direction switches the row from first and last punch to direction mode, where a lone
  // out-punch means the in-punch is missing, even though it is the first of the day.
  punch(7, kD, "09:00", "out");
  EXPECT_EQ(text_of(row(kD, 7), "status"), "缺上班卡");
  // The out-punch has to go first, or the day would hold both directions and the next check would
  // no longer be about a lone in-punch.
  exec("DELETE FROM punches");
  punch(7, kD, "09:00", "in");
  EXPECT_EQ(text_of(row(kD, 7), "status"), "缺下班卡");
  EXPECT_EQ(text_of(row(kD, 7), "record_mode"), "direction");
}

TEST_F(RosterDayTest, RestDaysAndTheirKinds) {
  const auto person = add_person(7);
  assign(person, add_roster("平日", shift("班", 540, 1080)), "2024-01-01");  // Saturday 03-16 is off
  // This date lies after the clock's 15th, yet its punches still decide the status.
  punch(7, "2024-03-16", "10:00");
  punch(7, "2024-03-16", "12:00");
  auto r = row("2024-03-16", 7);
  EXPECT_EQ(text_of(r, "status"), "休息日有打卡");
  EXPECT_EQ(text_of(r, "day_kind"), "rest");
  EXPECT_EQ(text_of(r, "shift"), "null");
  EXPECT_EQ(text_of(r, "schedule_warnings"), "[]");
  EXPECT_EQ(text_of(r, "late_minutes"), "null");
  // Only the calendar changes here, not the punches: a listed holiday takes precedence over the
  // roster's ordinary rest day in day_kind.
  EXPECT_TRUE(db.run("INSERT INTO holiday_dates(date,name) VALUES('2024-03-16','假日')"));
  EXPECT_EQ(text_of(row("2024-03-16", 7), "day_kind"), "holiday");
}

TEST_F(RosterDayTest, RestGapAndConsecutiveDaysWarnings) {
  const auto person = add_person(7);
  const auto morning = shift("早", 480, 1020);
  const auto late = shift("晚", 840, 1380);
  // Daily shifts from the 9th to the 14th make a run of exactly 6 days, which is enough, since the
  // threshold is reached and need not be passed.
  assign(person, daily_roster("週", morning), "2024-03-09");
  // A personal calendar entry replaces the roster's shift for this one date. The late shift ends
  // at 1380 (23:00) and the next morning's starts at 480 (08:00), a gap of 9 hours.
  EXPECT_TRUE(db.run("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES(7,'2024-03-13','shift',?1)",
                     late));
  // Five shift days before the 14th: the run reaches the threshold of 6.
  EXPECT_EQ(text_of(row(kD, 7), "schedule_warnings"),
            R"(["班表間隔 9 小時，低於管理提醒門檻 11 小時","連續排班至少 6 天，已達管理提醒門檻 6 天"])");
  // Now the run is the 10th to the 14th, 5 days. The roster goes on after the 14th, but later days
  // are not counted.
  exec("UPDATE attendance_assignments SET starts_on='2024-03-10'");
  // Equal to the gap of 9 hours, so nothing is reported: the warning needs a gap strictly below
  // the minimum.
  setting("attendance_warning_min_rest_minutes", "540");
  EXPECT_EQ(text_of(row(kD, 7), "schedule_warnings"), "[]");
  setting("attendance_warning_min_rest_minutes", "600");
  setting("attendance_warning_max_consecutive_days", "x");  // unreadable: the default 6
  EXPECT_EQ(text_of(row(kD, 7), "schedule_warnings"), R"(["班表間隔 9 小時，低於管理提醒門檻 10 小時"])");
}

TEST_F(RosterDayTest, AShiftIdWithoutARowReadsAsADayShiftOfZeroTimes) {
  const auto person = add_person(7);
  assign(person, daily_roster("週", shift("班", 540, 1080)), "2024-01-01");
  // Foreign keys must be off, or the insert naming shift 99, which has no row, would be refused.
  exec("PRAGMA foreign_keys=OFF");
  EXPECT_TRUE(db.run("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES(7,?1,'shift',99)", kD));
  setting("attendance_warning_max_consecutive_days", "0");
  punch(7, "2024-03-15", "00:10");  // the day's, before the cutoff: after midnight, a day past the zero start
  const auto r = row(kD, 7);
  EXPECT_EQ(text_of(r, "shift"), "null");
  EXPECT_EQ(text_of(r, "day_kind"), "workday");
  EXPECT_EQ(text_of(r, "status"), "缺下班卡");
  // The missing shift's start reads as 0, midnight of the 14th, and 00:10 on the 15th is 1440 + 10
  // minutes after it.
  EXPECT_EQ(text_of(r, "late_minutes"), "1450");
}

TEST_F(RosterDayTest, AnEarlierDayNamingAShiftThatIsGoneFailsTheWarnings) {
  const auto person = add_person(7);
  assign(person, daily_roster("週", shift("班", 540, 1080)), "2024-01-01");
  exec("PRAGMA foreign_keys=OFF");
  EXPECT_TRUE(db.run("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES(7,'2024-03-13','shift',99)"));
  // The rest gap and the run of days look back at the 13th, so its missing shift fails the
  // evaluation of the 14th. The whole call returns an error, not just this person's row.
  EXPECT_EQ(attendance::evaluate_attendance_days(db, kD, "", "all", 1).error().text, "Query returned no rows");
}

TEST_F(RosterDayTest, AStoredShiftTimeOutOfRangeFailsTheEvaluation) {
  const auto person = add_person(7);
  const auto s = shift("班", 540, 1080);
  assign(person, daily_roster("週", s), "2024-01-01");
  // Written straight to the table, past the form that normally reads shift times. 1500 exceeds the
  // 1440 minutes of a day.
  exec("UPDATE attendance_shifts SET end_minute=1500");
  EXPECT_EQ(attendance::evaluate_attendance_days(db, kD, "", "all", 1).error().text, "班別下班時間無效");
  // The end goes back to 1080 so that the start is the only bad value and the error must name it.
  exec("UPDATE attendance_shifts SET end_minute=1080, start_minute=-5");
  EXPECT_EQ(attendance::evaluate_attendance_days(db, kD, "", "all", 1).error().text, "班別上班時間無效");
}

}  // namespace
}  // namespace attendance_test
