// The close of a whole fixture month, byte for byte: roster and workbench people, a night shift,
// every leave type, an acknowledged exception and change records, on a clock standing in Taipei
// (+08:00) at 2024-03-15 10:00:00.120. Payroll reads these bytes; any change to how the
// snapshot is written shows here first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "attendance/day/day_board_fixture.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/close/day_exceptions.h"
#include "attendance/close/month_close.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/close/close_golden_snapshot.h"
#include "crypto/sha256.h"

namespace {

using attendance_test::Leave;
using base::json::Value;

// Pins the time zone and the wall clock, since a stored time or a local date would otherwise
// differ between machines and runs. The tests fill the database through build_month or with rows
// of their own, close February 2024, and compare the result with the constants in close_golden.
class GoldenClose : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    // The value is copied into a string before setenv runs, because the pointer from getenv may no
    // longer hold after the environment changes.
    const char* tz = std::getenv("TZ");
    old_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Asia/Taipei", 1);
    // The C library reads TZ again here. It has to happen before from_local below, which turns
    // 10:00 local time into an instant.
    tzset();
    DayBoardDb::SetUp();
    const auto t = platform::from_local({2024, 3, 15, 10, 0, 0}) + std::chrono::milliseconds(120);
    // The lambda holds the instant by value, as t ends with SetUp. Each call gives the same time,
    // so the clock stands still through a test.
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  void TearDown() override {
    DayBoardDb::TearDown();
    // An unset TZ and an empty one are different settings, so an unset one is removed again rather
    // than set to an empty text.
    if (old_tz)
      setenv("TZ", old_tz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Fills the month for three people. The order of the inserts matters: person ids are handed out
  // as people are added and the rows carry them, so moving a person changes the frozen text.
  void build_month() {
    // 甲: weekday roster with a lunch break, a few punches, one leave of every type.
    const std::int64_t a = add_person(1, "甲");
    // Times are minutes from midnight: 540 to 1080 with a break from 720 to 780, which leaves 480
    // working minutes.
    const std::int64_t day = shift("日班", 9 * 60, 18 * 60, 12 * 60, 13 * 60);
    assign(a, add_roster("週間", day), "2024-01-01");
    for (const char* d : {"2024-02-01", "2024-02-02", "2024-02-14", "2024-02-15"}) {
      punch(1, d, "08:55");
      punch(1, d, "18:05");
    }
    punch(1, "2024-02-13", "09:12");  // no clock-out: acknowledged below
    leave(1, "2024-02-05", "2024-02-05", Leave{.type = "annual", .units = 1.0});
    leave(1, "2024-02-06", "2024-02-06", Leave{.type = "sick", .units = 1.0});
    leave(1, "2024-02-07", "2024-02-07", Leave{.type = "personal", .kind = "half_day", .part = "am", .units = 0.5});
    leave(1, "2024-02-08", "2024-02-08", Leave{.type = "official", .units = 1.0});
    leave(1, "2024-02-16", "2024-02-16", Leave{.type = "menstrual", .units = 1.0});
    leave(1, "2024-02-19", "2024-02-19", Leave{.type = "other", .units = 1.0});
    leave(1, "2024-01-10", "2024-01-10", Leave{.type = "sick", .units = 0.5});  // year to date

    // 乙: every night 22:00 to 06:00.
    const std::int64_t b = add_person(2, "乙");
    // An end before its start runs into the next day: 1320 to 360 is 120 minutes before midnight
    // and 360 after, 480 in all.
    assign(b, daily_roster("夜班", shift("夜班", 22 * 60, 6 * 60)), "2024-01-01");
    // One night's work has its two punches on two dates, so the clock-out of 2 February belongs
    // with the clock-in of the evening before.
    punch(2, "2024-02-01", "21:58");
    punch(2, "2024-02-02", "06:03");

    // 丙: the workbench's weekly plan, one day worked late.
    const std::int64_t c = add_person(3, "丙");
    // The workbench's shift is also in minutes, 08:00 to 17:00 with a break from 12:00 to 13:00.
    attendance::Arrangement work{std::string(attendance::kDayWork), {attendance::Shift{"早班", {{480, 1020}}, {{720, 780}}}}, ""};
    // The plan takes seven copies of the same arrangement, so it has no day off.
    attendance::Plan plan{"標準", "fixed", std::vector<attendance::Arrangement>(7, work), "", "follow"};
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan',?1,?2,1)",
                       plan.name, attendance::write_plan_payload(plan)));
    // Must be read before the next insert on this connection, which would replace the id.
    const std::int64_t plan_id = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                       "VALUES(?1,?2,'2024-01-01',NULL,1)",
                       c, plan_id));
    // Twenty minutes after the 08:00 start. The test of frozen workbench days below looks for this
    // figure.
    punch(3, "2024-02-05", "08:20");
    punch(3, "2024-02-05", "17:00");

    // The acknowledgement carries a fingerprint of the evaluated day, so the day is evaluated
    // after its punches and leave are in. A later change to what the fingerprint covers would
    // leave the acknowledgement stale. A failed ASSERT here leaves build_month but not the test
    // that called it.
    auto rows = attendance::load_evaluated_days(db, "2024-02-13", "#1");
    ASSERT_TRUE(rows && rows->size() == 1) << (rows ? "" : rows.error().text);
    EXPECT_TRUE(db.run("INSERT INTO attendance_exception_acks(person_id,work_date,kind,fingerprint,reason,acked_by) "
                       "VALUES(?1,'2024-02-13','missing',?2,'出差',1)",
                       a, attendance::exception_fingerprint("missing", attendance::exception_day(rows->front()))));
    // One change record is still open and one was taken in by close 7. The close may stamp the
    // first and must leave the second as it is.
    exec("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time,incorporated_close_id) VALUES"
         "('2024-02',1,'2024-02-14','08:55',NULL),('2024-02',1,'2024-02-01','08:55',7)");
  }

  std::optional<std::string> old_tz;
};

TEST_F(GoldenClose, TheFixtureMonthClosesToItsGoldenText) {
  build_month();
  auto id = attendance_test::close_month(db, "2024-02");
  ASSERT_TRUE(id) << id.error().text;
  auto rows = db.query_rows("SELECT snapshot_json,snapshot_sha256 FROM attendance_period_closes WHERE id=?1", *id);
  ASSERT_TRUE(rows && rows->size() == 1);
  const std::string text = (*rows)[0][0].s;
  // The stored text, the stored hash and a hash computed afresh from the text are each held
  // against the golden values, so a hash that does not belong to its text cannot pass.
  EXPECT_EQ(text, close_golden::kSnapshot);
  EXPECT_EQ((*rows)[0][1].s, close_golden::kSha256);
  EXPECT_EQ(crypto::sha256_hex(text), close_golden::kSha256);
  // group_concat skips NULL, so an open record is shown as 0 instead of vanishing from the list.
  // The inner query puts the records in id order first.
  auto stamps = db.query_text("SELECT group_concat(COALESCE(incorporated_close_id,0),',') FROM (SELECT "
                              "incorporated_close_id FROM attendance_period_changes ORDER BY id)");
  // The first record now carries the id of this close, 1, and the second keeps its 7.
  EXPECT_EQ(stamps->value_or(""), "1,7");
}

// The exception views judge the engines' records, the close the rows it freezes: for both
// engines' people they judge each day on the same text.
TEST_F(GoldenClose, RecordsAndFrozenRowsAreJudgedAlike) {
  build_month();
  // Counts the flags that were compared. Without it the test would pass on days that raise none,
  // having compared no text.
  std::size_t flagged = 0;
  // The dates take in ordinary punches, both ends of the night shift, the late workbench day, the
  // missing clock-out and a day of leave.
  for (const char* date : {"2024-02-01", "2024-02-02", "2024-02-05", "2024-02-13", "2024-02-16"}) {
    auto rows = attendance::load_evaluated_days(db, date, "");
    auto days = attendance::load_exception_days(db, date, "");
    ASSERT_TRUE(rows && days) << date;
    // The two lists are paired by index below, so they must agree in length and in order.
    ASSERT_EQ(rows->size(), days->size()) << date;
    for (std::size_t i = 0; i < days->size(); ++i) {
      const attendance::ExceptionDay from_row = attendance::exception_day((*rows)[i]);
      const attendance::ExceptionDay& from_record = (*days)[i];
      EXPECT_EQ(from_record.user_no, from_row.user_no) << date;
      EXPECT_EQ(from_record.person_id, from_row.person_id) << date;
      // The kinds are taken from the record. Equal counts first, then equal text for each kind,
      // mean the row raises no kind of its own.
      const auto flags = attendance::day_exception_flags(from_record);
      ASSERT_EQ(flags.size(), attendance::day_exception_flags(from_row).size()) << date;
      for (const auto& f : flags)
        EXPECT_EQ(attendance::exception_canonical_text(f.kind, from_record),
                  attendance::exception_canonical_text(f.kind, from_row))
            << date;
      flagged += flags.size();
    }
  }
  EXPECT_GT(flagged, 0u);
}

TEST_F(GoldenClose, FrozenWorkbenchDaysComeFromTheCheckedSnapshot) {
  build_month();
  ASSERT_TRUE(attendance_test::close_month(db, "2024-02"));
  auto frozen = attendance::evaluate_day(db, 3, *base::parse_iso_date("2024-02-05"));
  // There are two ways to have no day: the evaluation failed, or it found none. The message tells
  // them apart.
  ASSERT_TRUE(frozen && *frozen) << (frozen ? "none" : frozen.error().text);
  EXPECT_EQ(attendance_test::text_of(**frozen, "frozen"), "true");
  EXPECT_EQ(attendance_test::text_of(**frozen, "late_minutes"), "20");
  // Changes the text and leaves the stored hash alone, so the two no longer belong together.
  exec("UPDATE attendance_period_closes SET snapshot_json=replace(snapshot_json,'\"late_minutes\":20','\"late_minutes\":0')");
  auto tampered = attendance::evaluate_day(db, 3, *base::parse_iso_date("2024-02-05"));
  // The evaluation must fail outright. Giving the altered 0 late minutes, or evaluating the day
  // afresh, would hide the mismatch.
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().text, attendance::kSnapshotTamperedText);
}

// Values that the writer must get exactly right: texts with every kind of control character,
// quotes, backslashes and characters of one to four bytes; negative and the largest whole
// numbers; empty arrays and objects; a shift name that its own record escapes; members given in
// an order of their own. The rows go in as the close freezes them; the row stored is the same text.
TEST_F(GoldenClose, AnAwkwardSnapshotKeepsItsBytes) {
  // The last three bytes are U+2028, a line separator that JSON allows unescaped. The same name
  // stands in the row below in escaped form, so both spellings must come to one text.
  const std::string awkward = std::string("王\"小\\明/\t\n\r\b\f\x01\x1f\x7f é😀\xe2\x80\xa8");
  add_person(1, awkward);
  shift(std::string("夜\"班\\\t\n\x01"), 22 * 60, 6 * 60, std::nullopt, std::nullopt, 5, 0);
  leave(1, "2024-02-05", "2024-02-05", Leave{.type = "annual", .units = 1.0});
  // 9007199254740993 is 2^53 + 1, which a double would round to ...992, and 18446744073709551615
  // is 2^64 - 1. Their digits survive only if numbers are never passed through floating point.
  auto row = base::json::parse(
      R"({"user_no":1,"date":"2024-02-05","status":"正常","name":"王\"小\\明\/\t\n\r\b\f\u0001\u001f\u007f é😀\u2028",)"
      R"("delta_minutes":-42,"largest":18446744073709551615,"smallest":-9223372036854775808,"negative_zero":-0,)"
      R"("candidates":[],"extra":{},"nested":[[],[{}],{"":""}],"nothing":null,"yes":true,"no":false,)"
      R"("名字\u0000\"":"x","shift":{"start":"22:00","end":"06:00","segments":[]},"late_minutes":0,)"
      R"("observed_minutes":9007199254740993,"person_id":1,"leave_pending_minutes":240,"leave_approved_minutes":0,)"
      R"("scheduled_minutes":480,"is_scheduled_workday":true,"actual_worked_minutes":0,"paid_unworked_full_minutes":480,)"
      R"("paid_unworked_half_minutes":0,"unpaid_leave_minutes":0,"other_leave_minutes":0,"early_minutes":0,)"
      R"("absent_minutes":0,"exception_acked":[]})");
  ASSERT_TRUE(row) << row.error();
  // Added after parsing, with its names out of alphabetical order and a tab inside one of them, so
  // a member's name needs escaping as well as its value.
  row->object["arrangement"] =
      base::json::ordered({{"z_last", 1}, {"a_first", Value(base::json::Array{})}, {"m\tid", awkward}});
  // A row of the other engine, for a user number without a person, on the last day of the leap
  // month.
  auto workbench = base::json::parse(
      R"({"user_no":7,"date":"2024-02-29","engine":"workbench_v1","status":"未打卡","expected_minutes":480,)"
      R"("absent_minutes":0,"scheduled_minutes":480,"flags":["第 1 段未打卡",""],"person_id":null,)"
      R"("leave_pending_minutes":0,"leave_approved_minutes":0,"is_scheduled_workday":true,"actual_worked_minutes":0,)"
      R"("paid_unworked_full_minutes":0,"paid_unworked_half_minutes":0,"unpaid_leave_minutes":0,)"
      R"("other_leave_minutes":0,"late_minutes":0,"early_minutes":0,"exception_acked":[]})");
  ASSERT_TRUE(workbench) << workbench.error();
  auto snapshot = attendance::frozen_rows_snapshot(db, "2024-02", {std::move(*row), std::move(*workbench)});
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  EXPECT_EQ(*snapshot, close_golden::kAwkwardSnapshot);
  EXPECT_EQ(crypto::sha256_hex(*snapshot), close_golden::kAwkwardSha256);
  // The hash handed in is the golden one, which the check above has just matched to this text.
  auto id = attendance::store_close_version(db, "2024-02", *snapshot, close_golden::kAwkwardSha256, 1, std::nullopt);
  ASSERT_TRUE(id) << id.error().text;
  // Read back from the database because binding and storing the text could change it too.
  auto stored = db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE id=?1", *id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value_or(""), close_golden::kAwkwardSnapshot);
}

}  // namespace
