// The effective day of a person: published corrections over the plan, the weekly roster as the
// fallback, catalogue shifts as workbench shifts, and the minute helpers of the day evaluation
// with the overtime windows built on them. 2024-03-04 is a Monday.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <vector>

#include "attendance/day_values.h"
#include "attendance/requests/overtime_windows.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/attendance_fixture.h"

namespace {

using namespace attendance;
using attendance_test::AttendanceDb;

// The parse result is dereferenced unchecked, so pass literal, valid ISO dates only.
base::Date day(const char* text) { return *base::parse_iso_date(text); }

// Spans are minutes from midnight: work from 08:00 to 17:00 with a break from 12:00 to 13:00. The
// remaining fields keep their defaults.
const Shift kDayShift{"日班", {{480, 1020}}, {{720, 780}}};

// All seven days get the same arrangement, so a test need not care which weekday its date falls
// on. Day types other than work carry no shifts.
Plan week_plan(std::string name, std::string_view day_type = kDayWork) {
  Arrangement a{std::string(day_type), {}, ""};
  if (day_type == kDayWork) a.shifts = {kDayShift};
  return Plan{std::move(name), "fixed", std::vector<Arrangement>(7, a), "", "follow"};
}

class WorkbenchDays : public AttendanceDb {
 protected:
  // The returned row id is what `assign` takes as the plan, and its negative is what a day
  // resolved from that plan reports as `source_revision`.
  std::int64_t add_plan(const Plan& plan) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan',?1,?2,1)",
                       plan.name, write_plan_payload(plan)));
    return db.last_insert_rowid();
  }
  // Without `to` the end is stored as NULL, which leaves the assignment open-ended.
  void assign(std::int64_t person, std::int64_t plan, const char* from, std::optional<const char*> to = {}) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                       "VALUES(?1,?2,?3,?4,1)",
                       person, plan, from, to ? db::Value(*to) : db::Value()));
  }
  // The payload is stored as given, without validation, so tests can publish the inherit marker or
  // text that does not parse. Repeated calls for one date add rows; the latest one decides.
  std::int64_t publish(std::int64_t person, const char* date, const std::string& payload) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                       "VALUES(?1,?2,?3,'r',1)",
                       person, date, payload));
    return db.last_insert_rowid();
  }
};

TEST_F(WorkbenchDays, TheNewestPublicationDecidesUnlessItInherits) {
  const auto person = add_person(1);
  const auto plan = add_plan(week_plan("標準"));
  assign(person, plan, "2024-01-01");
  publish(person, "2024-03-04", write_arrangement_payload({"rest", {}, "舊"}));
  const auto newest = publish(person, "2024-03-04", write_arrangement_payload({"work", {kDayShift}, "新"}));

  // The result has two layers: the outer one fails on an error, the inner one is empty when the
  // person has no arrangement that day. Tests check both before reading the day.
  auto d = workbench_day_of_person(db, person, day("2024-03-04"));
  ASSERT_TRUE(d && *d) << (d ? "none" : d.error().text);
  // A published correction reports its own positive row id, whereas a plan reports its id negated,
  // so the sign tells the two sources apart.
  EXPECT_EQ((*d)->source_revision, newest);
  EXPECT_EQ((*d)->source, "個人日期安排");
  EXPECT_EQ((*d)->arrangement, (Arrangement{"work", {kDayShift}, "新"}));

  // The inherit marker over an older arrangement: the plan decides.
  publish(person, "2024-03-05", write_arrangement_payload({"rest", {}, ""}));
  // The older rest arrangement must not come back here: the marker sends the day to the plan, not
  // to the previous publication.
  publish(person, "2024-03-05", std::string(kInheritPayload));
  d = workbench_day_of_person(db, person, day("2024-03-05"));
  ASSERT_TRUE(d && *d);
  EXPECT_EQ((*d)->source_revision, -plan);
  EXPECT_EQ((*d)->source, "一般班表 · 標準");
  EXPECT_EQ((*d)->arrangement.day_type, "work");

  // Without a plan the inherit marker gives nothing; `inherit` false is no marker.
  const auto other = add_person(2);
  publish(other, "2024-03-04", std::string(kInheritPayload));
  d = workbench_day_of_person(db, other, day("2024-03-04"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(*d);
  // Since this is not the marker, it is read as an arrangement, where `inherit` is an unknown
  // field. The outcome is an error, not an empty day as with the marker above.
  publish(other, "2024-03-06", R"({"inherit":false})");
  d = workbench_day_of_person(db, other, day("2024-03-06"));
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text.find("unknown field `inherit`"), std::string::npos) << d.error().text;

  // A stored correction that no longer validates fails the date instead of falling back.
  publish(person, "2024-03-07", R"({"day_type":"weekend"})");
  d = workbench_day_of_person(db, person, day("2024-03-07"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, "日別無效");
  publish(person, "2024-03-08", "not json");
  EXPECT_FALSE(workbench_day_of_person(db, person, day("2024-03-08")));
}

TEST_F(WorkbenchDays, APositionNobodyHoldsHasNoDay) {
  const auto person = add_person(1);
  publish(person, "2024-03-04", write_arrangement_payload({"rest", {}, ""}));
  auto d = workbench_day_of_user(db, 1, day("2024-03-04"));
  ASSERT_TRUE(d && *d);
  // Retiring the holder gives a successful but empty result, even though the publication for that
  // date is still stored.
  exec("UPDATE person_identity SET retired_at='2024-03-01 00:00:00' WHERE user_no=1");
  d = workbench_day_of_user(db, 1, day("2024-03-04"));
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_FALSE(*d);
  // The next occupant does not inherit the former one's days.
  reuse_position(1);
  d = workbench_day_of_user(db, 1, day("2024-03-04"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(*d);
}

// Workbench spans never wrap: a time past midnight is written as minutes beyond 1440. The loop
// also checks the values a catalogue shift has no columns for, such as `window` 120 and
// `duplicate` 2.
TEST_F(WorkbenchDays, CatalogueShiftsBecomeWorkbenchShifts) {
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute,late_grace,"
       "early_grace) VALUES(1,'夜班',1320,360,120,150,5,10),(2,'分段',480,1020,720,780,0,0),(3,'日班',480,1020,NULL,NULL,"
       "0,0),(4,'跨夜休',1320,360,1410,30,0,0)");
  // Offsets count from the shift's start at 480, so 0 to 240 becomes 480 to 720, and 300 to 540
  // becomes 780 to 1020.
  exec("INSERT INTO attendance_shift_segments(shift_id,segment_no,start_offset,end_offset) VALUES(2,1,0,240),(2,2,300,540)");
  // Shift 1 ends at 360, before its start at 1320, so the end becomes 360 + 1440 = 1800. Its break
  // at 120 lies before the start as well and moves to 1560 to 1590. In shift 4 the break start
  // 1410 stays, and only its end moves, 30 + 1440 = 1470.
  const std::vector<std::pair<std::int64_t, std::pair<std::vector<Span>, std::vector<Span>>>> cases = {
      {1, {{{1320, 1800}}, {{1560, 1590}}}},
      {2, {{{480, 720}, {780, 1020}}, {}}},  // segments at the start plus their offsets; break columns dropped
      {3, {{{480, 1020}}, {}}},
      {4, {{{1320, 1800}}, {{1410, 1470}}}},  // a break over midnight
  };
  for (const auto& [id, spans] : cases) {
    auto s = load_legacy_shift(db, id);
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->segments, spans.first) << id;
    EXPECT_EQ(s->breaks, spans.second) << id;
    EXPECT_EQ(s->color, "blue");
    EXPECT_EQ(s->window, 120);
    EXPECT_EQ(s->duplicate, 2);
    EXPECT_EQ(s->flex, 0);
  }
  auto night = load_legacy_shift(db, 1);
  EXPECT_EQ(night->name, "夜班");
  EXPECT_EQ(night->late_grace, 5);
  EXPECT_EQ(night->early_grace, 10);
  // An unknown id is an error carrying the database's own message, not an empty shift.
  auto missing = load_legacy_shift(db, 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Query returned no rows");
}

TEST_F(WorkbenchDays, TheWeeklyRosterIsTheFallback) {
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'日班',480,1020)");
  exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'標準')");
  // Weekday 1 is Monday and has a shift. Weekday 2 has a row without one, which means a rest day;
  // that differs from person 2 below, who has no roster and so gets no arrangement at all.
  exec("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,1,1),(1,2,NULL)");
  const auto person = add_person(1);
  add_person(2);
  ASSERT_TRUE(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(?1,1,'2024-01-01')",
                     person));
  auto work = legacy_day_arrangement(db, 1, day("2024-03-04"));
  ASSERT_TRUE(work && *work) << (work ? "none" : work.error().text);
  EXPECT_EQ((*work)->day_type, "work");
  EXPECT_EQ((*work)->note, "沿用既有班表");
  ASSERT_EQ((*work)->shifts.size(), 1u);
  EXPECT_EQ((*work)->shifts[0].segments, (std::vector<Span>{{480, 1020}}));
  auto rest = legacy_day_arrangement(db, 1, day("2024-03-05"));
  ASSERT_TRUE(rest && *rest);
  EXPECT_EQ(**rest, (Arrangement{"rest", {}, "沿用既有排休"}));
  auto none = legacy_day_arrangement(db, 2, day("2024-03-04"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Negative minutes count back from midnight: -30 gives 1410, which is 23:30. A plain C++ remainder
// would keep the minus sign.
TEST(MinutesToHhmm, WrapsByTheDay) {
  EXPECT_EQ(minutes_to_hhmm(0), "00:00");
  EXPECT_EQ(minutes_to_hhmm(1439), "23:59");
  EXPECT_EQ(minutes_to_hhmm(-30), "23:30");
  EXPECT_EQ(minutes_to_hhmm(1500), "01:00");
  EXPECT_EQ(minutes_to_hhmm(2880), "00:00");
}

// One table for the span placement and the overtime windows that use it.
struct Placement {
  const char* start;
  const char* end;
  // Without a window the span stays on its own day, apart from an end that is not after the start.
  std::optional<Span> window;
  Span expected;
};
// An end not after its start gains 1440, so 18:00 to 18:00 covers a full day, 1080 to 2520. With a
// window, the span moves a day later only if that brings it strictly closer. For 100 to 200
// against 300 to 1440 the gap is 100 either way, so it stays; with the window starting at 301 the
// gap before is 101, and it moves to 1540 to 1640.
const Placement kPlacements[] = {
    {"01:00", "02:00", Span{1320, 1800}, {1500, 1560}},  // after the night shift's midnight
    {"01:00", "02:00", Span{480, 1020}, {60, 120}},      // a day window never moves a span
    {"23:00", "01:00", std::nullopt, {1380, 1500}},
    {"18:00", "18:00", std::nullopt, {1080, 2520}},
    {"01:40", "03:20", Span{300, 1440}, {100, 200}},  // as far either way: stays
    {"01:40", "03:20", Span{301, 1440}, {1540, 1640}},
};

TEST(AlignSpanToWindow, PlacesClockSpansOnTheDay) {
  for (const Placement& p : kPlacements) {
    // Both parses are dereferenced unchecked, so the times in the table have to be readable ones.
    const auto s = parse_hhmm_minutes(p.start), e = parse_hhmm_minutes(p.end);
    EXPECT_EQ(align_span_to_window(*s, *e, p.window), p.expected) << p.start << "-" << p.end;
  }
}

TEST_F(WorkbenchDays, OvertimeWindowsArePlacedLikeAnySpan) {
  add_person(1);
  // The user number is fixed at 1, and the status defaults to pending, so the placement loop also
  // shows that pending requests count.
  const auto request = [&](const char* date, const char* start, const char* end, const char* status = "pending") {
    EXPECT_TRUE(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                       "requested_by) VALUES(1,?1,?2,?3,'r',?4,1)",
                       date, start, end, status));
  };
  for (std::size_t i = 0; i < std::size(kPlacements); ++i) {
    // Each placement gets a date of its own; on a shared date the earlier requests would join the
    // result and the one-window comparison would fail.
    const std::string date = fmt::format("2024-03-{:02}", i + 1);
    request(date.c_str(), kPlacements[i].start, kPlacements[i].end);
    auto w = overtime_windows_of_day(db, 1, date, kPlacements[i].window);
    ASSERT_TRUE(w) << w.error().text;
    EXPECT_EQ(*w, std::vector<Span>{kPlacements[i].expected}) << date;
  }
  // Approved ones count; rejected ones, unreadable times and a former occupant's do not.
  request("2024-04-01", "18:00", "20:00", "approved");
  request("2024-04-01", "08:00", "09:00", "rejected");
  // The hour 25 cannot be read. The request is passed over and the day still succeeds with the
  // approved window, 1080 to 1200.
  request("2024-04-01", "25:00", "26:00");
  auto w = overtime_windows_of_day(db, 1, "2024-04-01", std::nullopt);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (std::vector<Span>{{1080, 1200}}));
  reuse_position(1);
  w = overtime_windows_of_day(db, 1, "2024-04-01", std::nullopt);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->empty());
}

}  // namespace
