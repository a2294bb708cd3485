// Kept day-board rows against rows evaluated afresh: a few people over two weeks with rosters,
// workbench days, punches and requests, changed at random through the writers and by moving the
// clock; after every change each day's board read with the kept rows equals the board read
// without them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/day/attendance_policy.h"
#include "timezones/calendar_days.h"
#include "attendance/day/day_board.h"
#include "attendance/day/evaluation_cache.h"
#include "punches/punch_writer.h"
#include "attendance/workbench/workbench_compliance.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/day/month_grid.h"
#include "attendance/day/month_report.h"
#include "attendance/close/exception_views.h"
#include "event/access_events.h"
#include "protocol/events.h"
#include "schema/open.h"

namespace {

using attendance::Arrangement;
using attendance::Shift;

constexpr std::uint32_t kPeople = 4;
constexpr int kDays = 14;  // 2024-03-08 to 2024-03-21; the clock starts on the 15th

std::string date_of(int i) { return fmt::format("2024-03-{:02}", 8 + i); }

class KeptDays : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    for (std::uint32_t u = 1; u <= kPeople; ++u) person_ids.push_back(add_person(u, fmt::format("員工{}", u)));
    day_shift = shift("日班", 480, 1020, 720, 780);
    roster = daily_roster("每日", day_shift);
    assign(person_ids[0], roster, "2024-03-08");
    assign(person_ids[1], roster, "2024-03-10");
    publish(person_ids[2], "2024-03-15", {"work", {Shift{"日班", {{480, 1020}}, {}}}, ""});
    publish(person_ids[2], "2024-03-16", {"auto", {Shift{"早班", {{360, 720}}, {}}, Shift{"晚班", {{780, 1200}}, {}}}, ""});
    // An exit reader: its card events give their punches a direction.
    EXPECT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name,direction) "
                       "VALUES('10.0.0.1:1621@1','10.0.0.1:1621',1,'卡機','門','out')"));
  }
  void TearDown() override {
    attendance::set_kept_days_enabled_for_tests(true);
    attendance::set_kept_days_byte_bound_for_tests(std::nullopt);
    DayBoardDb::TearDown();
  }

  void publish(std::int64_t person, const std::string& date, const Arrangement& a) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                       "VALUES(?1,?2,?3,'r',1)",
                       person, date, attendance::write_arrangement_payload(a)));
  }

  // A card event of the exit reader at the punch's minute (HH:MM), stored as the collector stores it.
  void store_exit_event(std::uint32_t user_no, const std::string& date, const std::string& time) {
    protocol::EventRecord e;
    e.user_no = static_cast<std::uint16_t>(user_no);
    e.card_tag = 1000 + user_no;
    e.node = 1;
    e.year = static_cast<std::uint8_t>(std::stoi(date.substr(2, 2)));
    e.month = static_cast<std::uint8_t>(std::stoi(date.substr(5, 2)));
    e.day = static_cast<std::uint8_t>(std::stoi(date.substr(8, 2)));
    e.hour = static_cast<std::uint8_t>(std::stoi(time.substr(0, 2)));
    e.minute = static_cast<std::uint8_t>(std::stoi(time.substr(3, 2)));
    e.second = 30;
    e.weekday = 1;
    e.door = 1;
    e.func_code = 11;  // card granted
    auto stored = event::store_access_event(db, e, std::string_view("10.0.0.1:1621@1"), "live");
    ASSERT_TRUE(stored) << stored.error().display();
  }

  attendance::KeptDaysSize kept_size() {
    auto s = attendance::kept_days_size(db);
    EXPECT_TRUE(s) << (s ? "" : s.error().text);
    return s ? *s : attendance::KeptDaysSize{};
  }

  std::string board_text(const std::string& date) {
    auto text = testing_support::answer_text(attendance::evaluate_attendance_days(db, date, "", "all", 1));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    return text ? *text : std::string();
  }

  // Every day's board with the kept rows, then afresh; the two must be equal.
  void expect_kept_equals_fresh(const std::string& after) {
    for (int d = 0; d < kDays; ++d) {
      const std::string date = date_of(d);
      const std::string kept = board_text(date);
      attendance::set_kept_days_enabled_for_tests(false);
      const std::string fresh = board_text(date);
      attendance::set_kept_days_enabled_for_tests(true);
      ASSERT_EQ(kept, fresh) << "after " << after << ", board of " << date;
      // The counts alone (the home page's) are the whole board's.
      auto counts = testing_support::answer_text(attendance::attendance_day_counts(db, date));
      ASSERT_TRUE(counts) << counts.error().text;
      const auto summary = [](const std::string& text) {
        auto doc = base::json::parse(text);
        const base::json::Value* s = doc ? doc->find("summary") : nullptr;
        return s ? base::json::dump(*s) : std::string("<none>");
      };
      ASSERT_EQ(summary(*counts), summary(fresh)) << "after " << after << ", counts of " << date;
    }
  }

  std::vector<std::int64_t> person_ids;
  std::int64_t day_shift = 0, roster = 0;
  int clock_minutes = 10 * 60;  // minutes after 2024-03-15 00:00
};

void set_clock(int minutes_after_15th) {
  const auto t = platform::from_local({2024, 3, 15, 0, 0, 0}) + std::chrono::minutes(minutes_after_15th);
  platform::set_wall_clock_for_tests([t] { return t; });
}

TEST_F(KeptDays, KeptRowsEqualFreshOnesAfterEveryKindOfChange) {
  std::mt19937 rng(20240315);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto someone = [&] { return static_cast<std::uint32_t>(1 + pick(kPeople)); };
  const auto some_day = [&] { return date_of(pick(kDays)); };
  const auto some_time = [&] { return fmt::format("{:02}:{:02}:00", 5 + pick(17), pick(60)); };
  const auto some_status = [&] { return pick(2) ? std::string("approved") : std::string("pending"); };
  const auto decide = [&](const char* table) {
    EXPECT_TRUE(db.run(fmt::format("UPDATE {} SET status=?1 WHERE id=(SELECT id FROM {} WHERE status='pending' "
                                   "ORDER BY random() LIMIT 1)",
                                   table, table),
                       pick(2) ? "approved" : "rejected"));
  };

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Change> changes{
      {"punch", [&] { ASSERT_TRUE(punches::insert_punch(db, someone(), some_day(), some_time(), "卡機")); }},
      {"punch removed",
       [&] { EXPECT_TRUE(db.run("DELETE FROM punches WHERE rowid=(SELECT rowid FROM punches ORDER BY random() LIMIT 1)")); }},
      {"newest punch removed and its row number given again", [&] {
         EXPECT_TRUE(db.run("DELETE FROM punches WHERE rowid=(SELECT MAX(rowid) FROM punches)"));
         ASSERT_TRUE(punches::insert_punch(db, someone(), some_day(), some_time(), "卡機"));
       }},
      {"card event on a stored punch", [&] {
         // Stored as the collector stores it: the exit reader's event links to the punch already there.
         auto found = db.query_rows("SELECT user_no,date,time FROM punches WHERE length(time)=5 ORDER BY random() LIMIT 1");
         ASSERT_TRUE(found);
         if (found->empty()) {  // the first one stores its punch anew
           store_exit_event(someone(), some_day(), some_time().substr(0, 5));
           return;
         }
         const db::Row& p = found->front();
         store_exit_event(static_cast<std::uint32_t>(p[0].i), p[1].s, p[2].s);
       }},
      {"correction", [&] {
         const std::string d = some_day();
         correction(someone(), d, d, some_time().substr(0, 5), pick(2) ? "in" : "out", some_status());
       }},
      {"correction decided", [&] { decide("attendance_corrections"); }},
      {"overtime", [&] { overtime(someone(), some_day(), "17:00", fmt::format("{}:00", 18 + pick(4)), some_status()); }},
      {"overtime decided", [&] { decide("attendance_overtime_requests"); }},
      {"leave", [&] {
         const std::string d = some_day();
         attendance_test::Leave l;
         l.status = some_status();
         leave(someone(), d, d, l);
       }},
      {"leave decided", [&] { decide("attendance_leave_requests"); }},
      {"roster assigned", [&] { assign(person_ids[someone() - 1], roster, some_day()); }},
      {"roster assignment ended",
       [&] { EXPECT_TRUE(db.run("UPDATE attendance_assignments SET ends_on=?1 WHERE id=(SELECT MIN(id) FROM "
                                "attendance_assignments)", some_day())); }},
      {"roster day changed",
       [&] { EXPECT_TRUE(db.run("UPDATE attendance_roster_days SET workday_shift_id=CASE WHEN workday_shift_id IS NULL "
                                "THEN ?1 END WHERE roster_id=?2 AND weekday=?3", day_shift, roster, pick(7))); }},
      {"workbench day published", [&] {
         const int start = 360 + 60 * pick(6);
         publish(person_ids[someone() - 1], some_day(),
                 pick(3) ? Arrangement{"work", {Shift{"班", {{start, start + 480}}, {}}}, ""}
                         : Arrangement{"rest", {}, ""});
       }},
      {"shift changed", [&] {
         EXPECT_TRUE(db.run("UPDATE attendance_shifts SET end_minute=?1 WHERE id=?2", 960 + 30 * pick(4), day_shift));
       }},
      {"policy", [&] {
         ASSERT_TRUE(attendance::save_attendance_policy(db, pick(2) ? "04:00" : "06:00", 480, 600 + pick(3) * 60, 6));
       }},
      {"rest warning setting", [&] { setting(std::string(attendance::kMinRestKey), std::to_string(600 + 60 * pick(4))); }},
      {"holiday", [&] { EXPECT_TRUE(db.run("INSERT OR IGNORE INTO holiday_dates(date,name) VALUES(?1,'節日')", some_day())); }},
      {"calendar day", [&] {
         // The calendar takes only dates to come: the last days of the range.
         auto saved = timezones::save_calendar_day(db, date_of(kDays - 1 - pick(2)), pick(2) ? "holiday" : "workday",
                                                    std::nullopt, "調整");
         ASSERT_TRUE(saved) << saved.error().text;
       }},
      {"name", [&] { EXPECT_TRUE(db.run("UPDATE users SET name=?1 WHERE user_no=?2", fmt::format("改名{}", pick(100)), someone())); }},
      {"employment ended", [&] { EXPECT_TRUE(db.run("UPDATE users SET employment_end=?1 WHERE user_no=?2", some_day(), someone())); }},
      {"position reused", [&] { person_ids[2] = reuse_position(3); }},
      {"card machine offline", [&] {
         EXPECT_TRUE(db.run("INSERT INTO event_transport_health(source_device,state) VALUES('10.0.0.1:1621@1',?1) "
                            "ON CONFLICT(source_device) DO UPDATE SET state=excluded.state",
                            pick(2) ? "transport_error" : "ok"));
       }},
      {"month closed", [&] { close_month("2024-03"); }},
      {"month reopened",
       [&] { EXPECT_TRUE(db.run("UPDATE attendance_period_closes SET status='reopened' WHERE status='closed'")); }},
      {"clock forward", [&] { set_clock(clock_minutes += 1 + pick(240)); }},
      {"day change", [&] { set_clock(clock_minutes = (clock_minutes / 1440 + 1) * 1440 + pick(600)); }},
      {"clock set back", [&] { set_clock(clock_minutes -= 1 + pick(180)); }},
  };

  expect_kept_equals_fresh("the start");
  // Every kind once in order, then kinds at random.
  for (std::size_t step = 0; step < changes.size() + 24; ++step) {
    const Change& c = changes[step < changes.size() ? step : static_cast<std::size_t>(pick(static_cast<int>(changes.size())))];
    ASSERT_NO_FATAL_FAILURE(c.apply());
    ASSERT_NO_FATAL_FAILURE(expect_kept_equals_fresh(fmt::format("step {} ({})", step, c.name)));
  }
}

// A card event linked to a punch stored before gives it a direction; no trigger sees the link,
// the store counts it.
TEST_F(KeptDays, ACardEventOnAStoredPunchTurnsItsRow) {
  ASSERT_TRUE(punches::insert_punch(db, 1, "2024-03-14", "07:55", "卡機"));
  ASSERT_TRUE(punches::insert_punch(db, 1, "2024-03-14", "17:05", "卡機"));
  const std::string before = board_text("2024-03-14");
  EXPECT_EQ(board_text("2024-03-14"), before);
  ASSERT_NO_FATAL_FAILURE(store_exit_event(1, "2024-03-14", "07:55"));
  attendance::set_kept_days_enabled_for_tests(false);
  const std::string fresh = board_text("2024-03-14");
  attendance::set_kept_days_enabled_for_tests(true);
  EXPECT_NE(before, fresh);
  EXPECT_EQ(board_text("2024-03-14"), fresh);
}

// New punches are found by row number: removing the top row lets the next punch take its number
// again, which must not pass for a punch already seen.
TEST_F(KeptDays, APunchTakingTheNumberOfARemovedOneIsSeen) {
  ASSERT_TRUE(punches::insert_punch(db, 1, "2024-03-14", "07:55", "卡機"));
  ASSERT_TRUE(punches::insert_punch(db, 2, "2024-03-13", "08:00", "卡機"));
  auto top = db.query_int("SELECT MAX(rowid) FROM punches");
  ASSERT_TRUE(top);
  const std::string before = board_text("2024-03-14");
  EXPECT_EQ(board_text("2024-03-14"), before);
  ASSERT_TRUE(db.run("DELETE FROM punches WHERE rowid=?1", **top));
  ASSERT_TRUE(punches::insert_punch(db, 1, "2024-03-14", "17:05", "卡機"));
  ASSERT_EQ(db.query_int("SELECT rowid FROM punches WHERE user_no=1 AND time='17:05'").value_or(std::nullopt), *top);
  attendance::set_kept_days_enabled_for_tests(false);
  const std::string fresh = board_text("2024-03-14");
  attendance::set_kept_days_enabled_for_tests(true);
  EXPECT_NE(before, fresh);
  EXPECT_EQ(board_text("2024-03-14"), fresh);
}

// What is kept is counted by size as well as by rows: a row kept again after a change takes the
// place of the old one in the count, and past the size bound the other dates' rows are let go,
// the date being read staying whole, while every board is served as before.
TEST_F(KeptDays, WhatIsKeptStaysWithinItsSizeBound) {
  const auto size = [&] { return kept_size(); };
  ASSERT_TRUE(punches::insert_punch(db, 1, "2024-03-14", "07:55", "卡機"));
  (void)board_text("2024-03-14");
  const attendance::KeptDaysSize one_day = size();
  EXPECT_EQ(one_day.rows, kPeople);
  EXPECT_GT(one_day.bytes, 0u);
  (void)board_text("2024-03-14");
  EXPECT_EQ(size(), one_day);
  ASSERT_TRUE(punches::insert_punch(db, 1, "2024-03-14", "17:05", "卡機"));
  (void)board_text("2024-03-14");
  const attendance::KeptDaysSize changed = size();
  EXPECT_EQ(changed.rows, kPeople);
  EXPECT_GT(changed.bytes, one_day.bytes);  // the second punch, not a second row
  EXPECT_LT(changed.bytes, 2 * one_day.bytes);

  const std::size_t bound = changed.bytes * 3 / 2;  // a day's rows, not two days'
  attendance::set_kept_days_byte_bound_for_tests(bound);
  ASSERT_NO_FATAL_FAILURE(expect_kept_equals_fresh("a small size bound"));
  const attendance::KeptDaysSize bounded = size();
  EXPECT_LE(bounded.bytes, bound);
  // One date's rows, then another's: the first date goes, the second stays whole.
  (void)board_text("2024-03-14");
  (void)board_text("2024-03-13");
  EXPECT_EQ(size().rows, kPeople);
  EXPECT_LE(size().bytes, bound);
}

// The month grid and the day counts read their rows for their figures, so they keep them without
// their texts: a board of one of those dates evaluates its rows again and keeps them whole, and the
// grid, the boards and the day counts are served as afresh whichever came first.
TEST_F(KeptDays, TheMonthGridAndTheDayCountsKeepTheirRowsWithoutTheirTexts) {
  for (const char* t : {"07:58:00", "12:01:00", "12:59:00", "17:20:00"}) punch(1, "2024-03-14", t);
  punch(2, "2024-03-15", "08:40:00");
  punch(4, "2024-03-12", "09:10:00");
  const auto grid_text = [&] {
    auto text = testing_support::answer_text(attendance::attendance_month_grid(db, "2024-03", "", 1));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    return text ? *text : std::string();
  };
  attendance::set_kept_days_enabled_for_tests(false);
  const std::string fresh_grid = grid_text();
  attendance::set_kept_days_enabled_for_tests(true);
  EXPECT_EQ(grid_text(), fresh_grid);
  const attendance::KeptDaysSize figures = kept_size();
  EXPECT_EQ(figures.rows, kPeople * 31);
  EXPECT_EQ(grid_text(), fresh_grid);  // from what it kept
  ASSERT_NO_FATAL_FAILURE(expect_kept_equals_fresh("the month grid"));
  for (int d = 1; d <= 31; ++d) (void)board_text(fmt::format("2024-03-{:02}", d));
  const attendance::KeptDaysSize whole = kept_size();
  EXPECT_EQ(whole.rows, figures.rows);
  EXPECT_LT(figures.bytes, whole.bytes);
  EXPECT_EQ(grid_text(), fresh_grid);  // from the whole rows
  EXPECT_EQ(kept_size(), whole);

  // The day counts of a date not yet read keep as little as the grid did.
  const auto counts_text = [&](const std::string& date) {
    auto text = testing_support::answer_text(attendance::attendance_day_counts(db, date));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    return text ? *text : std::string();
  };
  attendance::set_kept_days_enabled_for_tests(false);
  const std::string fresh_counts = counts_text("2024-04-02");
  attendance::set_kept_days_enabled_for_tests(true);
  EXPECT_EQ(counts_text("2024-04-02"), fresh_counts);
  const attendance::KeptDaysSize counted = kept_size();
  EXPECT_EQ(counted.rows, whole.rows + kPeople);
  (void)board_text("2024-04-02");
  EXPECT_EQ(kept_size().rows, counted.rows);
  EXPECT_LT(counted.bytes - whole.bytes, kept_size().bytes - whole.bytes);
  ASSERT_NO_FATAL_FAILURE(expect_kept_equals_fresh("the day counts"));
}

// The month check reads its rows for their records, so it keeps them without their texts, in fewer
// bytes than whole rows: a board of one of those dates evaluates its rows again and keeps them
// whole, the grid reads its figures from either, and each is served as afresh whichever came first.
TEST_F(KeptDays, TheMonthCheckKeepsItsRowsAsRecordsWithoutTheirTexts) {
  for (const char* t : {"07:58:00", "12:01:00", "12:59:00", "17:20:00"}) punch(1, "2024-03-14", t);
  punch(2, "2024-03-15", "08:40:00");
  punch(4, "2024-03-12", "09:10:00");
  const auto check_text = [&] {
    auto text = testing_support::answer_text(attendance::month_exceptions_view(db, "2024-03"));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    return text ? *text : std::string();
  };
  const auto grid_text = [&] {
    auto text = testing_support::answer_text(attendance::attendance_month_grid(db, "2024-03", "", 1));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    return text ? *text : std::string();
  };
  attendance::set_kept_days_enabled_for_tests(false);
  const std::string fresh_check = check_text();
  const std::string fresh_grid = grid_text();
  attendance::set_kept_days_enabled_for_tests(true);
  ASSERT_NE(fresh_check.find("\"kind\":\"absent\""), std::string::npos);
  EXPECT_EQ(check_text(), fresh_check);
  // The check reads the days up to today, the 15th.
  const attendance::KeptDaysSize records = kept_size();
  EXPECT_EQ(records.rows, kPeople * 15);
  EXPECT_EQ(check_text(), fresh_check);  // from what it kept
  EXPECT_EQ(kept_size(), records);
  for (int d = 1; d <= 15; ++d) (void)board_text(fmt::format("2024-03-{:02}", d));
  const attendance::KeptDaysSize whole = kept_size();
  EXPECT_EQ(whole.rows, records.rows);
  EXPECT_LT(records.bytes, whole.bytes);
  EXPECT_EQ(check_text(), fresh_check);  // from the whole rows
  EXPECT_EQ(kept_size(), whole);
  EXPECT_EQ(grid_text(), fresh_grid);
  ASSERT_NO_FATAL_FAILURE(expect_kept_equals_fresh("the month check"));
}

// A roster model's row read for its figures keeps only those: the same figures and counted values
// as its whole record (late, early, on leave, with pending requests, unassigned with punches), in
// less than half the bytes.
TEST_F(KeptDays, ARowKeptForItsFiguresHasItsWholeRecordsFiguresInLessThanHalfItsBytes) {
  for (const char* t : {"08:20:00", "12:01:00", "12:59:00", "16:10:00"}) punch(1, "2024-03-14", t);
  punch(2, "2024-03-14", "07:50:00");
  punch(4, "2024-03-14", "09:10:00");
  correction(2, "2024-03-14", "2024-03-14", "17:05", "out", "pending");
  overtime(1, "2024-03-14", "17:00", "19:00", "pending");
  overtime(2, "2024-03-13", "17:00", "18:30");
  leave(2, "2024-03-13", "2024-03-13", {});
  std::size_t rows = 0;
  for (const std::string date : {"2024-03-13", "2024-03-14"}) {
    auto board = attendance::whole_day_board(db, date, "");
    ASSERT_TRUE(board) << board.error().text;
    for (const attendance::DayBoardRow& row : board->rows) {
      const attendance::DayOutcome& whole = *row.outcome;
      if (!whole.roster) continue;  // a workbench row
      const attendance::RosterDayRecord& r = whole.roster->record;
      attendance::DayOutcome slim;
      slim.kind = whole.kind;
      slim.figures = std::make_unique<const attendance::RosterRowFigures>(attendance::roster_row_figures(r));
      const attendance::DayBoardRow slim_row{nullptr, &slim};
      EXPECT_EQ(attendance::day_board_row_figures(slim_row), attendance::day_board_row_figures(row))
          << date << " #" << r.user_no;
      const attendance::RosterRowFigures& f = *slim.figures;
      EXPECT_EQ(std::tuple(f.status, f.late_minutes, f.early_minutes, f.pending_corrections, f.overtime_pending,
                           f.overtime_approved),
                std::tuple(r.status, r.late_minutes, r.early_minutes, r.pending_corrections, r.overtime_pending,
                           r.overtime_approved))
          << date << " #" << r.user_no;
      EXPECT_LT(2 * attendance::kept_bytes(slim), attendance::kept_bytes(whole)) << date << " #" << r.user_no;
      ++rows;
    }
  }
  EXPECT_GE(rows, 2 * kPeople - 1);  // all but one of both dates' rows are the roster model's
}

// A row kept on today's date turns when the clock reaches a shift's start, with no write between.
TEST_F(KeptDays, ATodayRowTurnsWhenTheClockPassesTheShiftStart) {
  set_clock(7 * 60 + 50);
  const auto status = [&] { return attendance_test::text_of(row("2024-03-15", 1), "status"); };
  const std::string before = status();
  EXPECT_EQ(status(), before);
  set_clock(8 * 60 + 30);
  attendance::set_kept_days_enabled_for_tests(false);
  const std::string fresh = status();
  attendance::set_kept_days_enabled_for_tests(true);
  EXPECT_NE(before, fresh);
  EXPECT_EQ(status(), fresh);
}

// The home page's counts of a day are kept as its rows are: until a row's comparison with the
// clock turns.
TEST_F(KeptDays, TodaysCountsTurnWhenTheClockPassesTheShiftStart) {
  const auto summary = [&] {
    auto counts = testing_support::answer_text(attendance::attendance_day_counts(db, "2024-03-15"));
    if (!counts) return counts.error().text;
    auto doc = base::json::parse(*counts);
    const base::json::Value* s = doc ? doc->find("summary") : nullptr;
    return s ? base::json::dump(*s) : std::string("<none>");
  };
  set_clock(7 * 60 + 50);
  const std::string before = summary();
  EXPECT_EQ(summary(), before);
  set_clock(8 * 60 + 30);
  attendance::set_kept_days_enabled_for_tests(false);
  const std::string fresh = summary();
  attendance::set_kept_days_enabled_for_tests(true);
  EXPECT_NE(before, fresh);
  EXPECT_EQ(summary(), fresh);
}

// A file put in place of the open one (a restore of an older copy, same token) never serves what
// was kept for the file it replaced, even once its own changes number past the replaced file's.
TEST_F(KeptDays, ARestoredCopyServesNothingKeptForTheFileItReplaced) {
  const std::string copy = temp.path() + ".copy";
  ASSERT_TRUE(db.run("VACUUM INTO ?1", copy));
  for (const char* t : {"08:00:00", "12:00:00", "13:00:00", "17:00:00"}) punch(1, "2024-03-15", t);
  const std::string before_restore = board_text("2024-03-15");
  EXPECT_EQ(board_text("2024-03-15"), before_restore);  // kept

  db = db::Db{};
  std::filesystem::remove(temp.path() + "-wal");
  std::filesystem::remove(temp.path() + "-shm");
  std::filesystem::rename(copy, temp.path());
  auto reopened = schema::open_db(temp.path());
  ASSERT_TRUE(reopened) << reopened.error().display();
  db = std::move(*reopened);
  for (int m = 0; m < 10; ++m) punch(2, "2024-03-15", fmt::format("09:{:02}:00", m));

  const std::string kept = board_text("2024-03-15");
  attendance::set_kept_days_enabled_for_tests(false);
  const std::string fresh = board_text("2024-03-15");
  attendance::set_kept_days_enabled_for_tests(true);
  EXPECT_EQ(kept, fresh);
}

// What the statements of a connection read of the settings while it is watched: the keys read
// through the settings accessor, and any other statement that touches the settings table.
class SettingsReads {
 public:
  explicit SettingsReads(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, on_statement, this); }
  ~SettingsReads() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  SettingsReads(const SettingsReads&) = delete;
  SettingsReads& operator=(const SettingsReads&) = delete;

  std::set<std::string> keys;
  std::set<std::string> other_statements;

 private:
  static constexpr std::string_view kAccessorSql = "SELECT value FROM app_settings WHERE key=?1";
  static int on_statement(unsigned, void* self, void* stmt, void* text) {
    auto* reads = static_cast<SettingsReads*>(self);
    const std::string_view run = static_cast<const char*>(text);
    if (run.starts_with("--")) return 0;  // a trigger's program: the triggers only write
    const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql.find("app_settings") == std::string_view::npos) return 0;
    if (sql != kAccessorSql) {
      reads->other_statements.emplace(sql);
      return 0;
    }
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    const std::string_view full = expanded ? expanded : "";
    const std::size_t open = full.find("key='");
    const std::size_t close = open == std::string_view::npos ? open : full.find('\'', open + 5);
    if (close == std::string_view::npos) reads->other_statements.emplace(full);
    else reads->keys.emplace(full.substr(open + 5, close - open - 5));
    sqlite3_free(expanded);
    return 0;
  }
  sqlite3* db_;
};

// A change of any setting the kept rows read must move their watch, and no other setting may:
// every key that the day evaluation and what is kept by the same watch (the day counts, the month
// report's counts, the month grid) read over days of every kind is in the watch's list, and they
// read settings only through the settings accessor.
TEST_F(KeptDays, EverySettingTheKeptRowsReadIsWatched) {
  close_month("2024-02");
  for (const char* t : {"07:58:00", "12:01:00", "12:59:00", "17:20:00"}) punch(1, "2024-03-14", t);
  punch(2, "2024-03-15", "08:40:00");
  punch(3, "2024-03-16", "06:01:00");
  correction(2, "2024-03-13", "2024-03-13", "17:00", "out", "pending");
  overtime(1, "2024-03-14", "17:00", "19:30");
  leave(4, "2024-03-12", "2024-03-13", attendance_test::Leave{});
  EXPECT_TRUE(db.run("INSERT INTO holiday_dates(date,name) VALUES('2024-03-11','節日')"));
  ASSERT_TRUE(attendance::save_attendance_policy(db, "04:00", 480, 660, 6));
  setting(std::string(attendance::kMinRestKey), "600");
  attendance::set_kept_days_enabled_for_tests(false);

  const SettingsReads reads(db.handle());
  for (const std::string& month : {std::string("2024-02"), std::string("2024-03")}) {
    ASSERT_TRUE(attendance::attendance_month_report(db, month, "", 1, std::nullopt));
    ASSERT_TRUE(attendance::attendance_month_grid(db, month, "", 1));
  }
  for (int d = -8; d < kDays + 2; ++d) {  // the closed month's last days and past the range's end
    const auto date = base::format_date(base::Date{std::chrono::sys_days{std::chrono::year{2024} / 3 / 8} + std::chrono::days{d}});
    for (const char* filter : {"all", "late", "absent", "leave", "ot"}) ASSERT_TRUE(attendance::evaluate_attendance_days(db, date, "", filter, 1));
    ASSERT_TRUE(attendance::attendance_day_counts(db, date));
    ASSERT_TRUE(attendance::evaluate_attendance_whole_day(db, date, ""));
    ASSERT_TRUE(attendance::evaluate_attendance_range(db, date, "", "all", 1, 1, true));  // a manager's board
    for (std::uint32_t u = 1; u <= kPeople; ++u) ASSERT_TRUE(attendance::employee_day_view(db, u, date));
  }

  EXPECT_TRUE(reads.other_statements.empty()) << "a settings read outside the settings accessor: "
                                               << *reads.other_statements.begin();
  EXPECT_FALSE(reads.keys.empty());
  for (const std::string& key : reads.keys)
    EXPECT_NE(std::ranges::find(attendance::kKeptRowSettingKeys, key), attendance::kKeptRowSettingKeys.end())
        << "the kept rows read the setting " << key << ", whose changes do not move their watch";
}

// A setting that no kept row reads (the install's own id, a notification switch) leaves the kept
// rows in place; a watched one, or taking one away, moves their watch.
TEST_F(KeptDays, OnlyTheWatchedSettingsMoveTheKeptRows) {
  const auto seq = [&] { return db.query_int("SELECT seq FROM attendance_eval_watch WHERE id=1").value_or(std::nullopt).value_or(-1); };
  const std::int64_t start = seq();
  setting("update_install_id", "abc");
  setting("attendance_notify_on_submit", "1");
  setting("company_name", "公司");
  EXPECT_EQ(seq(), start);
  setting(std::string(attendance::kMinRestKey), "600");
  EXPECT_EQ(seq(), start + 1);
  setting(std::string(attendance::kMinRestKey), "600");  // the same value again
  EXPECT_EQ(seq(), start + 1);
  EXPECT_TRUE(db.run("DELETE FROM app_settings WHERE key=?1", std::string(attendance::kMinRestKey)));
  EXPECT_EQ(seq(), start + 2);
  EXPECT_TRUE(db.run("DELETE FROM app_settings WHERE key='company_name'"));
  EXPECT_EQ(seq(), start + 2);
}

// A file whose settings triggers count every setting (as files made before did) gets the
// watched ones on its next open.
TEST_F(KeptDays, AnOlderFileGetsTheWatchedSettingsTriggersOnOpen) {
  for (const char* suffix : {"i", "u"})
    ASSERT_TRUE(db.exec(fmt::format("DROP TRIGGER app_settings_eval_watch_{0}; CREATE TRIGGER app_settings_eval_watch_{0} "
                                    "AFTER {1} ON app_settings WHEN NEW.key NOT LIKE 'attendance_notify%' BEGIN UPDATE "
                                    "attendance_eval_watch SET seq=seq+1,all_seq=seq+1 WHERE id=1; END",
                                    suffix, suffix == std::string_view("i") ? "INSERT" : "UPDATE")));
  const auto seq = [&] { return db.query_int("SELECT seq FROM attendance_eval_watch WHERE id=1").value_or(std::nullopt).value_or(-1); };
  const std::int64_t before = seq();
  setting("company_name", "舊");
  ASSERT_EQ(seq(), before + 1);  // the old trigger counts it

  db = db::Db{};
  auto reopened = schema::open_db(temp.path());
  ASSERT_TRUE(reopened) << reopened.error().display();
  db = std::move(*reopened);
  setting("company_name", "新");
  setting("update_install_id", "abc");
  EXPECT_EQ(seq(), before + 1);
  setting(std::string(punches::kDayCutoffKey), "05:00");
  EXPECT_EQ(seq(), before + 2);
}

// A row made with its figures in one block reads them back whole, and lets them go once (its
// figures are not deleted apart from the block).
TEST(FiguresOutcome, TheRowHoldsItsOwnFiguresUntilItIsLetGo) {
  std::vector<std::shared_ptr<const attendance::DayOutcome>> rows;
  for (std::uint32_t u = 1; u <= 3; ++u) {
    attendance::RosterRowFigures f;
    f.user_no = u;
    f.texts = fmt::format("員工{}尚未指派班表", u);
    const auto size = static_cast<std::uint32_t>(f.texts.size());
    f.ends = {size - 18, size, size, size};
    f.observed_minutes = u * 10;
    rows.push_back(attendance::figures_outcome(u % 2 ? attendance::DayRowKind::unassigned : attendance::DayRowKind::roster,
                                               std::move(f)));
  }
  rows.erase(rows.begin());
  for (const auto& row : rows) {
    ASSERT_TRUE(row->figures);
    const attendance::RosterRowFigures& f = *row->figures;
    EXPECT_EQ(row->kind, f.user_no % 2 ? attendance::DayRowKind::unassigned : attendance::DayRowKind::roster);
    EXPECT_EQ(f.text(attendance::RosterRowFigures::name), fmt::format("員工{}", f.user_no));
    EXPECT_EQ(f.text(attendance::RosterRowFigures::day_type), "尚未指派班表");
    EXPECT_EQ(f.observed_minutes, f.user_no * 10);
    EXPECT_FALSE(attendance::has_row_text(*row));
  }
}

}  // namespace
