/*
 * Checks how one work day's punches are gathered, ordered and turned into minutes. A fixture
 * writes people, punches, corrections and overtime requests to a database; the reads return
 * `DayPunches`, whose `punches` and `directions` run in parallel, and the pure helpers then pick
 * the first and last punch, merge intervals or place times on the day's minute scale. The
 * one-person read, the whole-staff read and the board are compared on the same data, because they
 * must agree. Minutes count from midnight of the work date, so the following date starts at 1440.
 */
#include "attendance/roster/day_punches.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "attendance/day/evaluation_cache.h"
#include "attendance/roster/person_day_detail.h"
#include "attendance/roster/roster_day.h"
#include "attendance/day/day_board_fixture.h"

namespace attendance_test {
namespace {

using attendance::DayPunch;
using attendance::Interval;

// The work day and the date after it. With the cutoff 03:59, the day runs from 04:00 on `kD` to
// 03:59 on `kD1`, both minutes included.
constexpr char kD[] = "2024-03-14";
constexpr char kD1[] = "2024-03-15";

class DayPunchesTest : public DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    add_person(7, "王小明");
  }
  // A failed read is reported here and yields an empty day, so the caller goes on to its own size
  // check instead of dereferencing an error.
  attendance::DayPunches load(std::uint32_t user_no = 7, const std::string& cutoff = "03:59") {
    auto p = attendance::load_day_punches(db, user_no, kD, kD1, cutoff);
    EXPECT_TRUE(p) << (p ? "" : p.error().text);
    return p ? *p : attendance::DayPunches{};
  }
};

// The approved correction sorts by time into index 1, between 08:58 and 18:03. Because the
// recorded punches carry directions, first means the earliest "in" and last the latest "out"; the
// 12:00 "out" therefore doesn't end the day.
TEST_F(DayPunchesTest, CorrectionsJoinTheRecordedPunchesAndDirectionsDecideFirstAndLast) {
  punch(7, kD, "08:58", "in");
  punch(7, kD, "18:03", "out");
  const auto id = correction(7, kD, kD, "12:00", "out");
  correction(7, kD, kD, "13:00", "in", "pending");  // not approved: not a punch
  const auto day = load();
  ASSERT_EQ(day.punches.size(), 3u);
  // The source text carries the correction's own id and a label for its direction, so a reader can
  // trace the punch to its request.
  EXPECT_EQ(day.punches[1].source, "人工補登 #" + std::to_string(id) + "（下班卡）");
  EXPECT_TRUE(day.punches[1].correction);
  const auto fl = attendance::pick_first_last_punch(day.punches.size(), day.directions);
  EXPECT_TRUE(fl.direction_mode);
  EXPECT_EQ(attendance::punch_time_text(fl.first_found, fl.first, day.punches), "08:58");
  EXPECT_EQ(attendance::punch_time_text(fl.last_found, fl.last, day.punches), "18:03");
}

// Neither recorded punch has a direction, so the correction's "in" is blanked as well and the
// choice goes by position: index 0 is 08:30 and index 2 is 17:00. The label in `source` still
// tells which kind of correction it was.
TEST_F(DayPunchesTest, ACorrectionAloneDoesNotSwitchToDirectionMode) {
  punch(7, kD, "09:10");
  punch(7, kD, "17:00");
  correction(7, kD, kD, "08:30", "in");
  const auto day = load();
  ASSERT_EQ(day.punches.size(), 3u);
  EXPECT_EQ(day.directions, (std::vector<std::string>{"", "", ""}));
  const auto fl = attendance::pick_first_last_punch(day.punches.size(), day.directions);
  EXPECT_FALSE(fl.direction_mode);
  EXPECT_EQ(day.punches[fl.first].time, "08:30");
  EXPECT_EQ(day.punches[fl.last].time, "17:00");
  EXPECT_TRUE(attendance::punches_json(day.punches, day.directions)
                  .starts_with(R"({"date":"2024-03-14","time":"08:30","source":"人工補登 #1（上班卡）","direction":""},)"));
}

TEST_F(DayPunchesTest, TheCutoffAndTheLinkedEventDecideWhatBelongsToTheDay) {
  punch(7, kD, "03:59");          // the day before's
  punch(7, kD, "22:00", "junk");  // an unknown direction reads as none
  punch(7, kD1, "03:59", db::Value(), "dev");
  punch(7, kD1, "04:00");         // the next day's
  // Event 41 is linked before event 40, so taking the first link inserted would give "in". The
  // expected "out" proves that the smallest event id decides.
  EXPECT_TRUE(db.run("INSERT INTO access_events(id,device_direction_snapshot) VALUES(40,'out'),(41,'in')"));
  EXPECT_TRUE(db.run("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(41,7,?1,'22:00'),"
                     "(40,7,?1,'22:00')",
                     kD));
  const auto day = load();
  ASSERT_EQ(day.punches.size(), 2u);
  EXPECT_EQ(day.punches[0].direction, "out");  // the link with the smallest event id
  EXPECT_EQ(day.punches[1].source, "dev");
  // A punch with a null direction and no linked event reads as an empty string, which keeps
  // `directions` as long as `punches`.
  EXPECT_EQ(day.directions[1], "");
}

// Each stray date gets a time on either side of the cutoff, so a comparison of times alone would
// let some through. 2025-03-14 shares month and day with the work date and differs just in the
// year.
TEST_F(DayPunchesTest, PunchesOfOtherDatesStayOutWhateverTheirTime) {
  for (const char* date : {"2024-03-12", "2024-03-13", "2024-03-16", "2025-03-14"}) {
    punch(7, date, "02:00");
    punch(7, date, "22:00");
  }
  punch(7, kD, "22:00");
  punch(7, kD1, "02:00");
  const auto day = load();
  ASSERT_EQ(day.punches.size(), 2u);
  EXPECT_EQ(day.punches[0].date + " " + day.punches[0].time, "2024-03-14 22:00");
  EXPECT_EQ(day.punches[1].date + " " + day.punches[1].time, "2024-03-15 02:00");
}

// Equal date and time leave the order open, so the tie is settled by kind: recorded first,
// correction second. Index-based choices of first and last depend on this being stable.
TEST_F(DayPunchesTest, ARecordedPunchComesBeforeACorrectionAtTheSameMoment) {
  punch(7, kD, "09:00");
  correction(7, kD, kD, "09:00", "in");
  const auto day = load();
  ASSERT_EQ(day.punches.size(), 2u);
  EXPECT_FALSE(day.punches[0].correction);
  EXPECT_TRUE(day.punches[1].correction);
}

// The people whose day the whole-staff read and the one-person read must read alike: none, the
// edges of the cutoff with a linked direction, a replaced occupant with corrections of both.
class WholeDayPunchesTest : public DayPunchesTest {
 protected:
  void SetUp() override {
    DayPunchesTest::SetUp();
    add_person(8, "李小華");  // no punches
    punch(7, kD, "03:59");    // the day before's
    // 04:00 is the first minute that belongs to the day. Its own direction is unusable, so the
    // "in" of event 50, linked below, has to supply it.
    punch(7, kD, "04:00", "junk");
    punch(7, kD1, "03:59", db::Value(), "dev");
    punch(7, kD1, "04:00");   // the next day's
    EXPECT_TRUE(db.run("INSERT INTO access_events(id,device_direction_snapshot) VALUES(50,'in')"));
    EXPECT_TRUE(db.run("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(50,7,?1,'04:00')", kD));
    add_person(9, "陳大同");
    punch(9, kD, "09:00", "in");
    correction(9, kD, kD, "12:00", "out");  // the former occupant's
    // The change of occupant falls between the two corrections, so position 9 has one from each
    // person. A read that matched on the position number alone would mix them. The returned id is
    // kept for the roster assignment in the board test.
    replaced = reuse_position(9);
    correction(9, kD, kD1, "01:00", "out");
    punch(12, kD, "10:00");  // a position nobody holds in `users`
  }
  std::int64_t replaced = 0;
};

// Two routes to the same result: one query for everybody, split by person and joined with
// corrections, against the separate read for each person.
TEST_F(WholeDayPunchesTest, EverybodysReadGivesEachPersonsOwnPunches) {
  auto everybody = attendance::load_everybody_recorded_punches(db, kD, kD1, "03:59");
  ASSERT_TRUE(everybody) << everybody.error().text;
  // 8 is a person without punches, and for 10 the set-up adds neither a person nor a punch; both
  // routes must cope with finding nothing.
  for (const std::uint32_t user_no : {7u, 8u, 9u, 10u}) {
    auto own = attendance::load_day_punches(db, user_no, kD, kD1, "03:59");
    ASSERT_TRUE(own);
    auto joined = attendance::with_corrections(db, user_no, kD, kD1, "03:59",
                                               attendance::recorded_punches_of(*everybody, user_no));
    ASSERT_TRUE(joined);
    // Comparing the JSON checks date, time, source, direction and order in one go.
    EXPECT_EQ(attendance::punches_json(joined->punches, joined->directions),
              attendance::punches_json(own->punches, own->directions))
        << "#" << user_no;
  }
  EXPECT_EQ(attendance::recorded_punches_of(*everybody, 7).size(), 2u);
  EXPECT_EQ(attendance::recorded_punches_of(*everybody, 9).size(), 1u);
  // Two punches of person 7 plus one of person 9. Corrections aren't part of this read;
  // `with_corrections` adds them later.
  EXPECT_EQ(everybody->punches.size(), 3u);  // not the one of position 12
}

// Past the people a board reads one by one, the rest read from the whole day's punches: their rows
// are the ones a board of the person alone shows.
TEST_F(WholeDayPunchesTest, ABoardPastTheOneByOneReadsShowsTheSameRows) {
  attendance::set_kept_days_enabled_for_tests(false);
  // The board takes its cutoff from the settings, while the reads above get it as an argument. The
  // same value keeps the fixture's edge punches on the same day.
  setting("attendance_day_cutoff", "03:59");
  // The board lists by name: the fillers ("A…") come before the people looked at.
  const std::size_t fillers =
      (attendance::kPunchReadsBeforeWholeDay / attendance::kDayBoardPageSize + 1) * attendance::kDayBoardPageSize;
  // The filler count is a whole number of pages and larger than the one-by-one limit. If the limit
  // were 100 and a page 30, it would be (3 + 1) * 30 = 120, filling pages 1 to 4 exactly. Numbers
  // from 1000 up keep the fillers out of the rename below.
  for (std::size_t i = 0; i < fillers; ++i) add_person(static_cast<std::uint32_t>(1000 + i), "A");
  EXPECT_TRUE(db.run("UPDATE users SET name='Z'||name WHERE user_no<1000"));
  const auto day_shift = shift("日班", 8 * 60, 17 * 60);
  assign(replaced, daily_roster("日班表", day_shift), "2024-01-01");
  // Without punches: one asked for overtime (approved and pending), whose day still has its figures.
  add_person(10, "Z林小芳");
  overtime(10, kD, "18:00", "20:00");
  overtime(10, kD, "20:00", "21:00", "pending");
  // The page right after the last filler, where the "Z" names begin.
  const base::json::Value page = board(kD, "", "all", fillers / attendance::kDayBoardPageSize + 1);
  const base::json::Value* rows = page.find("rows");
  ASSERT_TRUE(rows);
  std::map<std::uint32_t, std::string> seen;
  for (const base::json::Value& r : rows->array)
    seen[static_cast<std::uint32_t>(*r.find("user_no")->as_int64())] = base::json::dump(r);
  for (const std::uint32_t user_no : {7u, 8u, 9u}) {
    ASSERT_TRUE(seen.contains(user_no)) << "#" << user_no;
    // The single row is parsed and dumped again so that both sides pass through the same writer
    // and differences in text layout don't count.
    auto alone = base::json::parse(row_text(kD, user_no));
    ASSERT_TRUE(alone);
    EXPECT_EQ(seen[user_no], base::json::dump(*alone)) << "#" << user_no;
  }
  // Equal rows could still be equally wrong, so a few figures are checked outright: 04:00 and the
  // next date's 03:59 make two punches. For person 10, 18:00 to 20:00 gives 120 approved minutes,
  // and the pending request is counted but adds no minutes.
  EXPECT_NE(seen[7].find("\"punch_count\":2"), std::string::npos) << seen[7];
  EXPECT_NE(seen[10].find("\"overtime_approved_minutes\":120"), std::string::npos) << seen[10];
  EXPECT_NE(seen[10].find("\"overtime_pending\":1"), std::string::npos) << seen[10];
  // The switch lives outside the fixture, so it has to be turned back on for the tests that run
  // afterwards.
  attendance::set_kept_days_enabled_for_tests(true);
}

// Two "out" punches are enough for direction mode, yet without an "in" there is no first punch to
// fall back on. The last is the later one, index 1. With no punches, `first_found` stays false.
TEST(PickFirstLast, DirectionModeWithOnlyClockOutPunches) {
  const auto fl = attendance::pick_first_last_punch(2, {"out", "out"});
  EXPECT_FALSE(fl.first_found);
  EXPECT_TRUE(fl.last_found);
  EXPECT_EQ(fl.last, 1u);
  EXPECT_FALSE(attendance::pick_first_last_punch(0, {}).first_found);
}

// Input order doesn't matter. {5, 5} and {10, 4} have no length and drop out; 1080-1200 and
// 1140-1260 overlap, and 1260-1300 touches their end, which leaves 1080-1300. A gap of one minute,
// as between 2 and 3, keeps spans apart.
TEST(UnionIntervals, MergesOverlappingAndTouchingSpansAndDropsEmptyOnes) {
  EXPECT_EQ(attendance::union_intervals({{1140, 1260}, {1080, 1200}, {5, 5}, {1260, 1300}, {10, 4}}),
            (std::vector<Interval>{{1080, 1300}}));
  EXPECT_EQ(attendance::union_intervals({{1, 2}, {3, 4}}), (std::vector<Interval>{{1, 2}, {3, 4}}));
}

TEST_F(DayPunchesTest, ApprovedOvertimeMinutesAndWhatOfThemWasWorked) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> windows;
    std::vector<std::pair<std::string, std::string>> punches;  // (date, time)
    std::int64_t approved, overlap;
  };
  // Overlapping windows count once: 18:00-20:00 and 19:00-21:00 give 180 minutes, not 240. A
  // window ending before it starts runs past midnight, so 22:00-02:00 is 1320 to 1560. Worked time
  // comes from punch pairs: 21:00 to 01:00 meets that window for 180 minutes. An odd count can't
  // be paired and gives 0, which is also why a skipped stray date leaves 0.
  const std::vector<Case> cases = {
      {"two windows overlap", {{"18:00", "20:00"}, {"19:00", "21:00"}}, {}, 180, 0},
      {"a night window", {{"22:00", "02:00"}}, {}, 240, 0},
      {"worked pairs inside the window",
       {{"18:00", "21:00"}},
       {{kD, "09:00"}, {kD, "18:00"}, {kD, "18:30"}, {kD, "20:30"}},
       180,
       120},
      {"an odd punch count", {{"18:00", "21:00"}}, {{kD, "09:00"}, {kD, "18:00"}, {kD, "20:30"}}, 180, 0},
      {"a punch after midnight", {{"22:00", "02:00"}}, {{kD, "21:00"}, {kD1, "01:00"}}, 240, 180},
      {"a punch of another date", {{"22:00", "02:00"}}, {{kD, "21:00"}, {"2024-03-20", "01:00"}}, 240, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one person and date, so requests left from the previous case would add to
    // the next one's minutes.
    exec("DELETE FROM attendance_overtime_requests");
    for (const auto& [from, to] : c.windows) overtime(7, kD, from, to);
    overtime(7, kD, "10:00", "23:00", "pending");  // only approved windows count
    std::vector<DayPunch> punches;
    for (const auto& [date, time] : c.punches) punches.push_back(DayPunch{date, time, "", "", false});
    auto approved = attendance::approved_overtime_minutes(db, 7, kD);
    ASSERT_TRUE(approved);
    EXPECT_EQ(*approved, c.approved);
    auto overlap = attendance::overtime_overlap_minutes(db, 7, kD, punches);
    ASSERT_TRUE(overlap);
    EXPECT_EQ(*overlap, c.overlap);
  }
}

// 25:00 is no time of day, and a window from 18:00 to 18:00 has no length. Both ids are listed in
// `unusable_ids`, while the good request still yields its 120 minutes.
TEST_F(DayPunchesTest, AnUnusableStoredOvertimeRequestIsSetApartInsteadOfFailingTheDay) {
  overtime(7, kD, "18:00", "20:00");
  const auto bad = overtime(7, kD, "25:00", "26:00");
  const auto equal = overtime(7, kD, "18:00", "18:00");
  auto figures = attendance::approved_overtime(db, 7, kD);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->unusable_ids, (std::vector<std::int64_t>{bad, equal}));
  EXPECT_EQ(attendance::approved_overtime_minutes(*figures), 120);
}

// Requests belong to the person, not to the position number, so after the change of occupant
// number 7 starts with no overtime and no corrections.
TEST_F(DayPunchesTest, AFormerOccupantsRequestsAreNotTheNewOccupants) {
  overtime(7, kD, "18:00", "20:00");
  correction(7, kD, kD, "09:00", "in");
  reuse_position(7);
  EXPECT_EQ(*attendance::approved_overtime_minutes(db, 7, kD), 0);
  EXPECT_TRUE(load().punches.empty());
}

// 23:50 is 1430, and 00:20 on the next date is 1440 + 20 = 1460. "8:5" is accepted as 485, while a
// time with seconds and a stray date are skipped. The result keeps the input order and isn't
// sorted.
TEST(PunchMinuteOfWorkDay, PlacesTheNextDateAfterMidnightAndSkipsWhatDoesNotBelong) {
  const std::vector<DayPunch> punches = {
      {kD, "23:50", "", "", false}, {kD1, "00:20", "", "", false}, {kD, "8:5", "", "", false},
      {kD, "08:00:00", "", "", false}, {"2024-03-20", "10:00", "", "", false}};
  EXPECT_EQ(attendance::punch_minute_of_work_day(punches, kD, kD1), (std::vector<std::int64_t>{1430, 1460, 485}));
}

class PersonDayDetailTest : public DayBoardDb {};

TEST_F(PersonDayDetailTest, WorkedAndAfterShiftMinutesByShiftKind) {
  // `start` and `end` are minutes of the day, and an `end` below `start` means a night shift.
  // `segments` are offsets from the shift's start: with a start of 480, {480, 720} is 16:00 to
  // 20:00.
  struct Case {
    const char* what;
    int start, end;
    std::optional<int> break_start, break_end;
    int early_grace;
    std::vector<std::pair<int, int>> segments;
    std::vector<std::pair<std::string, std::string>> punches;
    std::int64_t worked, after;
  };
  // Day shift: 08:55 to 18:10 is 555 minutes, less the 60-minute break gives 495, and 10 lie after
  // the end at 18:00. A grace of 10 swallows the night shift's 5 minutes. Split shift: 240 + 270 =
  // 510; with a punch missing the pairs can't be formed, so worked is 0, though the last punch
  // still gives 30 minutes after the shift.
  const std::vector<Case> cases = {
      {"day shift with a break", 540, 1080, 720, 780, 0, {}, {{kD, "08:55"}, {kD, "18:10"}}, 495, 10},
      {"night shift with a break", 1320, 360, 120, 180, 0, {}, {{kD, "21:50"}, {kD1, "06:05"}}, 435, 5},
      {"night shift inside its grace", 1320, 360, 120, 180, 10, {}, {{kD, "21:50"}, {kD1, "06:05"}}, 435, 0},
      {"split shift, punches match", 480, 1200, {}, {}, 0, {{0, 240}, {480, 720}},
       {{kD, "08:00"}, {kD, "12:00"}, {kD, "16:00"}, {kD, "20:30"}}, 510, 30},
      {"split shift, a punch short", 480, 1200, {}, {}, 0, {{0, 240}, {480, 720}},
       {{kD, "08:00"}, {kD, "12:00"}, {kD, "20:30"}}, 0, 30},
      {"the same minute twice", 540, 1080, {}, {}, 0, {}, {{kD, "08:00"}, {kD, "08:00"}}, 0, 0},
      {"one punch", 540, 1080, {}, {}, 0, {}, {{kD, "08:00"}}, 0, 0},
      {"no time reads", 540, 1080, {}, {}, 0, {}, {{kD, "x"}, {kD, "25:00"}}, 0, 0},
      // A punch of neither the day nor the next would stretch the span over days.
      {"a stray date is skipped", 540, 1080, {}, {}, 0, {}, {{kD, "09:00"}, {kD, "18:00"}, {"2024-03-20", "23:00"}},
       540, 0},
  };
  const auto person = add_person(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The person stays for the whole test; the roster data is cleared so that just this case's
    // shift applies.
    exec("DELETE FROM attendance_assignments; DELETE FROM attendance_roster_days; DELETE FROM attendance_rosters; "
         "DELETE FROM attendance_shift_segments; DELETE FROM attendance_shifts");
    const auto s = shift("班", c.start, c.end, c.break_start, c.break_end, 0, c.early_grace);
    for (std::size_t i = 0; i < c.segments.size(); ++i)
      EXPECT_TRUE(db.run("INSERT INTO attendance_shift_segments(shift_id,segment_no,start_offset,end_offset) "
                         "VALUES(?1,?2,?3,?4)",
                         s, static_cast<int>(i + 1), c.segments[i].first, c.segments[i].second));
    assign(person, daily_roster("週", s), "2024-01-01");
    std::vector<DayPunch> punches;
    for (const auto& [date, time] : c.punches) punches.push_back(DayPunch{date, time, "", "", false});
    auto minutes = attendance::person_day_detail(db, 7, kD, punches);
    ASSERT_TRUE(minutes) << minutes.error().text;
    EXPECT_EQ(minutes->worked, c.worked);
    EXPECT_EQ(minutes->after_shift, c.after);
  }
}

// Without a shift, nothing is deducted: 08:00 to 01:00 on the next date is 1500 - 480 = 1020, and
// with no shift end there is nothing after it. A malformed date gives an error, not zero minutes.
TEST_F(PersonDayDetailTest, WithoutRosterTheSpanCountsAndBadDatesAreRefused) {
  add_person(7);
  const std::vector<DayPunch> punches = {{kD, "08:00", "", "", false}, {kD1, "01:00", "", "", false}};
  auto plain = attendance::person_day_detail(db, 7, kD, punches);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->worked, 1020);
  EXPECT_EQ(plain->after_shift, 0);
  EXPECT_EQ(attendance::person_day_detail(db, 7, "2024-3-14x", punches).error().text, "日期格式請使用 YYYY-MM-DD");
}

}  // namespace
}  // namespace attendance_test
