// The month close on its own: what each day row becomes in the snapshot, the snapshot's writer
// and integer rule, the refusals before anything is stored, and the stored version.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/close/day_exceptions.h"
#include "attendance/close/month_close.h"
#include "crypto/sha256.h"

namespace {

using attendance_test::Leave;
using attendance_test::text_of;
using base::json::Value;

// A text that does not parse fails the test but still gives a null value, so the caller goes on to
// its own checks.
Value parsed(const std::string& text) {
  auto v = base::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value{};
}

// A roster model's day of a person with a roster.
attendance::RosterDayRecord roster_day(std::uint32_t user_no, std::string date, std::string_view status) {
  attendance::RosterDayRecord r;
  r.assigned = true;
  r.user_no = user_no;
  r.date = std::move(date);
  r.status = status;
  return r;
}

// The minutes are left as the record's defaults. For the optional ones that means not named, which
// the close treats differently from zero.
attendance::DayRecord workbench_day(std::uint32_t user_no, std::string date, std::string status = "") {
  attendance::DayRecord r;
  r.engine = "workbench_v1";
  r.user_no = user_no;
  r.date = std::move(date);
  r.status = std::move(status);
  return r;
}

// Times are texts here, as the roster model's rows carry them, so a test can also give one that
// cannot be read. A day without a shift has a null pointer instead.
std::shared_ptr<const attendance::ShiftObject> roster_shift(std::string start, std::string end,
                                                            std::optional<std::string> break_start = std::nullopt,
                                                            std::optional<std::string> break_end = std::nullopt,
                                                            std::vector<std::string> segments = {}) {
  attendance::ShiftObject s;
  s.start = std::move(start);
  s.end = std::move(end);
  s.break_start = std::move(break_start);
  s.break_end = std::move(break_end);
  s.segments = std::move(segments);
  return std::make_shared<const attendance::ShiftObject>(std::move(s));
}

// The day's row as its engine writes it.
Value row_written(const attendance::EvaluatedDay& day) {
  // The two record types have different writers, and if constexpr compiles just the one that fits
  // the type being visited.
  return parsed(std::visit(
      [](const auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, attendance::DayRecord>)
          return attendance::day_record_json(r);
        else
          return attendance::roster_day_json(r);
      },
      day));
}

// Feeds hand-made day records to the snapshot builder and reads the rows back from the text it
// writes, so a test sees what would be frozen. The records need not agree with the punches or
// rosters in the database, while leave, people and acknowledgements are still looked up there.
class MonthCloseRows : public attendance_test::DayBoardDb {
 protected:
  // The snapshot's rows made of these evaluated days of February 2024.
  std::vector<Value> derived(const std::vector<attendance::EvaluatedDay>& rows) {
    // Puts the rows under a single day's entry whatever their dates, so a test that uses this
    // relies on the date each row carries.
    attendance::MonthDayRows days{rows};
    auto snapshot = attendance::build_close_snapshot(db, "2024-02", days);
    EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().text);
    if (!snapshot) return {};
    return parsed(*snapshot).find("daily_rows")->array;
  }
  // Joins the figures into one text, so that a failing comparison shows them together. Each figure
  // is followed by a space, the last one too, and the expected texts end the same way.
  std::string figures(const Value& row) {
    std::string out;
    for (const char* m : {"scheduled_minutes", "is_scheduled_workday", "actual_worked_minutes", "absent_minutes",
                          "paid_unworked_full_minutes", "paid_unworked_half_minutes", "unpaid_leave_minutes",
                          "other_leave_minutes", "late_minutes", "early_minutes"})
      out += std::string(m) + "=" + text_of(row, m) + " ";
    return out;
  }
};

TEST_F(MonthCloseRows, RosterShiftsGiveTheirScheduledMinutes) {
  struct Case {
    const char* what;
    std::shared_ptr<const attendance::ShiftObject> shift;
    const char* scheduled;
  };
  // An end at or before the start falls on the next day: 22:00 to 06:00 is 480 minutes and 08:00
  // to 08:00 a whole day, 1440. Segments take the place of start and end, so 240 + 240 counts and
  // not the 540 between 09:00 and 18:00, and segments that cannot be read add nothing. A start of
  // "9" is not a readable time and gives 0.
  const Case cases[] = {
      {"22:00-06:00", roster_shift("22:00", "06:00"), "480"},
      {"08:00-08:00", roster_shift("08:00", "08:00"), "1440"},
      {"09:00-18:00 less 12:00-13:00", roster_shift("09:00", "18:00", "12:00", "13:00"), "480"},
      {"segments", roster_shift("09:00", "18:00", std::nullopt, std::nullopt, {"08:00-12:00", "13:00-17:00", "3", "x"}),
       "480"},
      {"9-18:00", roster_shift("9", "18:00"), "0"},
      {"no shift", nullptr, "0"},
  };
  add_person(1);
  for (const Case& c : cases) {
    attendance::RosterDayRecord day = roster_day(1, "2024-02-05", "正常");
    // More than a whole day's 1440 minutes, so that the cap decides the worked minutes in each
    // case.
    day.observed_minutes = 2000;
    day.shift = c.shift;
    const auto rows = derived({day});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(text_of(rows[0], "scheduled_minutes"), c.scheduled) << c.what;
    EXPECT_EQ(text_of(rows[0], "actual_worked_minutes"), c.scheduled) << c.what;  // capped at the expected minutes
  }
}

TEST_F(MonthCloseRows, LeaveAbsenceAndUnitsBecomeMinutes) {
  add_person(1);
  // The stored requests supply the types of leave, which decide the pay columns. The units set on
  // the records below supply the approved and pending minutes.
  leave(1, "2024-02-05", "2024-02-05", Leave{.type = "personal", .kind = "half_day", .units = 0.5});
  leave(1, "2024-02-06", "2024-02-06", Leave{.type = "sick", .units = 1.0});
  leave(1, "2024-02-06", "2024-02-06", Leave{.type = "official", .kind = "hours", .units = 0.25});
  const auto shift = roster_shift("09:00", "18:00", "12:00", "13:00");
  attendance::RosterDayRecord part = roster_day(1, "2024-02-05", "部分請假");
  // Half a day is 0.5 x 480 = 240 minutes. Personal leave is unpaid, so 240 goes there, and the
  // other half, with no work observed, is absence.
  part.leave_approved_units = 0.5;
  part.shift = shift;
  attendance::RosterDayRecord whole = roster_day(1, "2024-02-06", "請假");
  // 0.33 x 480 is 158.4, which becomes 158 pending minutes.
  whole.leave_pending_units = 0.33;
  // A negative figure must be frozen as 0.
  whole.late_minutes = -3;
  whole.shift = shift;
  // A workbench day that names no scheduled minutes counts its expected ones.
  attendance::DayRecord workbench = workbench_day(1, "2024-02-07");
  // 0.333 x 480 is 159.84, which becomes 160. A unit is worth 480 minutes even though this day
  // expects 420, which would have given 140.
  workbench.leave_approved_units = 0.333;
  workbench.expected_minutes = 420;
  // The 500 observed minutes are cut to the 420 expected, and the -5 absent minutes below become
  // 0.
  workbench.observed_minutes = 500;
  workbench.absent_minutes = -5;
  workbench.late_minutes = 6;
  workbench.early_minutes = 2;
  const auto rows = derived({part, whole, workbench});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(figures(rows[0]),
            "scheduled_minutes=480 is_scheduled_workday=true actual_worked_minutes=0 absent_minutes=240 "
            "paid_unworked_full_minutes=0 paid_unworked_half_minutes=0 unpaid_leave_minutes=240 other_leave_minutes=0 "
            "late_minutes=0 early_minutes=0 ");
  EXPECT_EQ(text_of(rows[0], "leave_approved_minutes"), "240");
  // Units are fractions, which a snapshot may not contain, so the member is replaced by its
  // minutes.
  EXPECT_EQ(text_of(rows[0], "leave_approved_units"), "<missing>");
  // Sick leave of one unit is 480 minutes at half pay, and official leave of 0.25 units is 120 at
  // full pay. Together they exceed the day's 480 and are not cut back to it.
  EXPECT_EQ(figures(rows[1]),
            "scheduled_minutes=480 is_scheduled_workday=true actual_worked_minutes=0 absent_minutes=0 "
            "paid_unworked_full_minutes=120 paid_unworked_half_minutes=480 unpaid_leave_minutes=0 other_leave_minutes=0 "
            "late_minutes=0 early_minutes=0 ");
  EXPECT_EQ(text_of(rows[1], "leave_pending_minutes"), "158");  // a roster row's two decimals
  EXPECT_EQ(text_of(rows[2], "leave_approved_minutes"), "160");
  EXPECT_EQ(figures(rows[2]),
            "scheduled_minutes=420 is_scheduled_workday=true actual_worked_minutes=420 absent_minutes=0 "
            "paid_unworked_full_minutes=0 paid_unworked_half_minutes=0 unpaid_leave_minutes=0 other_leave_minutes=0 "
            "late_minutes=6 early_minutes=2 ");
}

// A stored workbench day may name no scheduled or absent minutes: none counts its expected
// minutes and absence by its status, where a zero is taken as it stands.
TEST_F(MonthCloseRows, AWorkbenchDayTellsMissingMinutesFromZero) {
  struct Case {
    std::optional<std::int64_t> scheduled, absent;
    const char* frozen;
  };
  // The second case separates the two readings: a scheduled 0 is believed over the expected 420,
  // so the day is no workday and its missing punches are no absence. In the last case a stated 60
  // stands, although the status alone would make the whole 300 absent.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "scheduled=420 workday=true absent=420"},
      {0, std::nullopt, "scheduled=0 workday=false absent=0"},
      {std::nullopt, 0, "scheduled=420 workday=true absent=0"},
      {300, 60, "scheduled=300 workday=true absent=60"},
  };
  add_person(1);
  for (const Case& c : cases) {
    attendance::DayRecord day = workbench_day(1, "2024-02-05", "未打卡");
    day.expected_minutes = 420;
    day.scheduled_minutes = c.scheduled;
    day.absent_minutes = c.absent;
    const auto rows = derived({day});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ("scheduled=" + text_of(rows[0], "scheduled_minutes") + " workday=" +
                  text_of(rows[0], "is_scheduled_workday") + " absent=" + text_of(rows[0], "absent_minutes"),
              c.frozen);
  }
}

// Both kinds have an acknowledgement stored, but just one has the fingerprint of the day as it now
// stands. The other must be left out, or an approval would outlive the facts it was given for.
TEST_F(MonthCloseRows, AcknowledgedKindsMustStillMatchTheDay) {
  const std::int64_t person = add_person(1);
  attendance::RosterDayRecord late = roster_day(1, "2024-02-05", "缺下班卡");
  late.late_minutes = 9;
  for (const char* kind : {"missing", "late_early"}) {
    const std::string fp =
        std::string(kind) == "missing" ? attendance::exception_fingerprint(kind, attendance::exception_day(late)) : "stale";
    ASSERT_TRUE(db.run("INSERT INTO attendance_exception_acks(person_id,work_date,kind,fingerprint,reason,acked_by) "
                       "VALUES(?1,'2024-02-05',?2,?3,'說明',1)",
                       person, kind, fp));
  }
  // User number 55 belongs to no person, so its row has neither a person id nor an
  // acknowledgement, and the close goes on.
  const auto rows = derived({late, roster_day(55, "2024-02-05", "未打卡")});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text_of(rows[0], "exception_acked"), R"(["missing"])");
  EXPECT_EQ(text_of(rows[0], "person_id"), std::to_string(person));
  EXPECT_EQ(text_of(rows[1], "person_id"), "null");
  EXPECT_EQ(text_of(rows[1], "exception_acked"), "[]");
}

// The month's acknowledgements are read at once; a row's date at either end of the month, or
// outside it, must find its acknowledgement all the same.
TEST_F(MonthCloseRows, AcknowledgementsAreFoundWhateverTheRowsDate) {
  const std::int64_t person = add_person(1);
  std::vector<attendance::EvaluatedDay> rows;
  // The first and last day of the month, then the days just outside it, which a lookup limited to
  // the month would miss.
  for (const char* date : {"2024-02-01", "2024-02-29", "2024-03-01", "2024-01-31"}) {
    const attendance::RosterDayRecord day = roster_day(1, date, "缺下班卡");
    ASSERT_TRUE(db.run("INSERT INTO attendance_exception_acks(person_id,work_date,kind,fingerprint,reason,acked_by) "
                       "VALUES(?1,?2,'missing',?3,'說明',1)",
                       person, date, attendance::exception_fingerprint("missing", attendance::exception_day(day))));
    rows.push_back(day);
  }
  rows.push_back(roster_day(1, "2024-02-02", "缺下班卡"));  // not acknowledged
  const auto derived_rows = derived(rows);
  ASSERT_EQ(derived_rows.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(text_of(derived_rows[i], "exception_acked"), R"(["missing"])") << text_of(derived_rows[i], "date");
  EXPECT_EQ(text_of(derived_rows[4], "exception_acked"), "[]");
}

TEST_F(MonthCloseRows, TheWriterSortsEveryObjectAndEscapesOnlyWhatJsonNeeds) {
  // The names sort by their bytes: "a", then "a" followed by a zero character, then "ab", then
  // "b". Slash, DEL and é are legal in JSON as they stand, so they come out unescaped.
  const Value v = parsed(R"({"b":{"z":1,"a":[{"y":null,"x":true}]},"a":"\"\\\b\t\n\f\r\u0001/\u007fé","ab":"","a\u0000":0})");
  EXPECT_EQ(attendance::snapshot_json_text(v),
            "{\"a\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001/\x7f\xc3\xa9\",\"a\\u0000\":0,\"ab\":\"\",\"b\":{\"a\":[{\"x\":true,"
            "\"y\":null}],\"z\":1}}");
}

TEST_F(MonthCloseRows, AFractionalNumberStopsTheCloseWithItsPath) {
  struct Case {
    const char* json;
    const char* path;
  };
  // The rule looks at how a number is written as well as its size: 2.0 and 1e3 are refused
  // although their values are whole. 18446744073709551616 is one more than the largest unsigned
  // 64-bit number. The last case holds both limits and gives no path.
  const Case cases[] = {{R"({"b":[1,{"c":2.0}],"a":3})", ".b[1].c"},
                        {R"({"a":1e3})", ".a"},
                        {R"({"a":18446744073709551616})", ".a"},
                        {R"({"a":18446744073709551615,"b":-9223372036854775808})", ""}};
  for (const Case& c : cases) {
    const auto path = attendance::find_fractional_number_path(parsed(c.json), "");
    EXPECT_EQ(path.value_or(""), c.path) << c.json;
  }
  add_person(1);
  // The path is counted from the top of the snapshot, so it names the row by its index as well as
  // the member.
  auto refused = attendance::frozen_rows_snapshot(
      db, "2024-02", {parsed(R"({"user_no":1,"date":"2024-02-01","status":"正常","overtime_hours":1.5})")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "月結快照含小數欄位 .daily_rows[0].overtime_hours，已停止月結；請回報此問題");
}

// Rows whose written text the snapshot's readers would refuse: the close refuses them with the
// reader's own words, as if it had read the whole text back.
TEST_F(MonthCloseRows, RowsTheReaderWouldRefuseStopTheCloseWithItsWords) {
  add_person(1);
  struct Case {
    const char* what;
    // The equal length keeps the rest of the text at the same offsets in both versions.
    std::function<void(Value&, bool odd)> put;  // the odd value, or a fine one of the same length
    const char* fine_text;
    const char* odd_text;
  };
  const Case cases[] = {
      {"a text that is not UTF-8", [](Value& row, bool odd) { row.object["note"] = Value(odd ? "\xff" : "X"); },
       R"("note":"X")", "\"note\":\"\xff\""},
      {"a member named twice",
       [](Value& row, bool odd) {
         // Built by hand, because the parser refuses an object with a repeated name and so could
         // not supply one.
         Value inner;
         inner.kind = Value::Kind::Object;
         inner.in_order = true;
         inner.members = {{"a", Value(1)}, {odd ? "a" : "b", Value(2)}};
         row.object["extra"] = inner;
       },
       R"("extra":{"a":1,"b":2})", R"("extra":{"a":1,"a":2})"},
      {"a number that is none",
       [](Value& row, bool odd) {
         // A number is kept as its text, so it can hold characters that are no number.
         Value n;
         n.kind = Value::Kind::Number;
         n.text = odd ? "1x" : "12";
         row.object["n"] = n;
       },
       R"("n":12)", R"("n":1x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = [&](bool odd) {
      std::vector<Value> frozen{parsed(R"({"user_no":1,"date":"2024-02-01","status":"正常"})")};
      c.put(frozen[0], odd);
      return frozen;
    };
    auto fine = attendance::frozen_rows_snapshot(db, "2024-02", rows(false));
    ASSERT_TRUE(fine) << fine.error().text;
    // The refused text is made by swapping the odd part into a good snapshot. Reading that gives
    // the error the close must report, so the expected words are not written out here.
    std::string odd_text = *fine;
    const std::size_t at = odd_text.find(c.fine_text);
    // Without this, a change in how the fine part is written would make the replacement below
    // throw instead of failing the test.
    ASSERT_NE(at, std::string::npos);
    odd_text.replace(at, std::string_view(c.fine_text).size(), c.odd_text);
    const auto expected = base::json::parse(odd_text);
    ASSERT_FALSE(expected);
    auto refused = attendance::frozen_rows_snapshot(db, "2024-02", rows(true));
    EXPECT_FALSE(refused);
    // The error may be read only when there is one, so the check above does not stop the loop by
    // itself.
    if (!refused) EXPECT_EQ(refused.error().text, expected.error());
  }
}

TEST_F(MonthCloseRows, RowsTheCloseMayNotFreezeAreNamedByDate) {
  // The entries are the days in order, the first being 1 February.
  attendance::MonthDayRows days(3);
  attendance::RosterDayRecord warned = roster_day(1, "2024-02-02", "正常");
  warned.schedule_warnings = {"加班申請 #7 時間無效，未計入"};
  days[1].push_back(warned);
  EXPECT_EQ(attendance::close_row_refusal(days).value_or(""), "2024-02-02 有加班申請時間無效而未計入；請修正該申請後再月結");
  // Added after the warning but on an earlier day. The refusal now names 1 February, so the days
  // are gone through by position.
  days[0].push_back(workbench_day(2, "2024-02-01", "班別待確認"));
  EXPECT_EQ(attendance::close_row_refusal(days).value_or(""), "2024-02-01 仍有班別待確認，請處理後再月結");
  attendance::MonthDayRows fine(1);
  attendance::DayRecord flagged = workbench_day(3, "2024-02-01");
  // A workbench day carries the warning among its flags, where a roster day has a list of
  // warnings. Both must lead to the same refusal.
  flagged.flags = {"加班申請時間無效，未計入"};
  fine[0].push_back(flagged);
  EXPECT_EQ(attendance::close_row_refusal(fine).value_or(""), "2024-02-01 有加班申請時間無效而未計入；請修正該申請後再月結");
}

// Runs whole closes against the database. The id and the refusal come back as one text, so a
// single comparison shows both whether the close succeeded and why not.
class MonthCloseChecks : public attendance_test::DayBoardDb {
 protected:
  std::string close(const std::string& month) {
    auto id = attendance_test::close_month(db, month);
    return id ? "id " + std::to_string(*id) : id.error().text;
  }
};

TEST_F(MonthCloseChecks, RefusalsComeBeforeAnythingIsStored) {
  add_person(1);
  // A month of one digit, a month past 12 and a wrong separator, each refused before any question
  // of whether the month is over.
  for (const char* bad : {"2024-2", "2024-13", "2024/02"}) EXPECT_EQ(close(bad), "月份格式無效，請使用 YYYY-MM") << bad;
  EXPECT_EQ(close("2024-03"), "只能結算已結束的月份；當月資料仍會持續變動");
  EXPECT_EQ(close("2024-04"), "只能結算已結束的月份；當月資料仍會持續變動");
  // The request begins in January and reaches three days into February. Overlapping the month is
  // enough to hold up its close.
  const std::int64_t pending = leave(1, "2024-01-25", "2024-02-03", Leave{.status = "pending"});
  EXPECT_EQ(close("2024-02"), "本月還有 1 筆待覆核申請或待確認班別；請先處理再月結");
  reuse_position(1);  // the request belongs to a leaver now
  EXPECT_EQ(close("2024-02"), "id 1");
  EXPECT_EQ(close("2024-02"), "此月份已有有效月結；如需調整請先重開並填寫原因");
  // The refused attempts, before and after the one that succeeded, left no row behind.
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_period_closes"), 1);
  (void)pending;
}

TEST_F(MonthCloseChecks, TheStoredVersionHashesItsTextAndTakesInTheChangeRecords) {
  add_person(1);
  // Three cases: an open record of the month, one already taken in by close 99, and an open one of
  // January. The close should stamp the first alone.
  exec("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time,incorporated_close_id) VALUES"
       "('2024-02',1,'2024-02-05','08:00',NULL),('2024-02',1,'2024-02-06','08:00',99),('2024-01',1,'2024-01-05',"
       "'08:00',NULL)");
  ASSERT_EQ(close("2024-02"), "id 1");
  auto rows = db.query_rows("SELECT month,version,status,snapshot_json,snapshot_sha256,closed_by FROM attendance_period_closes");
  ASSERT_TRUE(rows);
  const auto& r = rows->front();
  // Column 4 is the hash and is checked separately below.
  EXPECT_EQ(r[0].s + "|" + std::to_string(r[1].i) + "|" + r[2].s + "|" + std::to_string(r[5].i), "2024-02|1|closed|1");
  EXPECT_EQ(crypto::sha256_hex(r[3].s), r[4].s);
  // The digest that the close computes must be plain SHA-256 over the stored text, in raw form
  // here and in hex in the column.
  EXPECT_EQ(attendance::close_snapshot_digest(r[3].s), crypto::sha256(r[3].s));
  const Value snapshot = parsed(r[3].s);
  EXPECT_EQ(snapshot.find("daily_rows")->array.size(), 29u);  // one person, every day of a leap February
  auto stamps = db.query_text("SELECT group_concat(COALESCE(incorporated_close_id,0),',') FROM (SELECT "
                              "incorporated_close_id FROM attendance_period_changes ORDER BY id)");
  EXPECT_EQ(stamps->value_or(""), "1,99,0");
}

TEST_F(MonthCloseChecks, ADayOfTwoHundredFiftyPeopleComesAsItsThreePagesInOrder) {
  // One transaction around the inserts saves a commit for each of the several hundred statements.
  ASSERT_TRUE(db.exec("BEGIN"));
  for (std::uint32_t n = 1; n <= 250; ++n) {
    // The number is padded to three digits, so the names sort in the same order as the user
    // numbers.
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,employment_status) VALUES(?1,?2,'active')", n, fmt::format("員工{:03}", n)));
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2000-01-01 00:00:00')", n));
    punch(n, "2024-02-05", "09:00");
  }
  ASSERT_TRUE(db.exec("COMMIT"));
  auto rows = attendance::load_evaluated_days(db, "2024-02-05", "");
  ASSERT_TRUE(rows) << rows.error().text;
  std::string whole, pages;
  // Both sides go through the parser and dump, so the comparison is about content and the order of
  // rows, not about how each path formats its text.
  for (const attendance::EvaluatedDay& r : *rows) whole += base::json::dump(row_written(r)) + "\n";
  for (std::uint64_t page = 1; page <= 3; ++page) {
    auto board = testing_support::answer_text(
        attendance::evaluate_attendance_range(db, "2024-02-05", "", "all", page, std::nullopt, true));
    ASSERT_TRUE(board) << board.error().text;
    const Value served = parsed(*board);
    for (const Value& r : served.find("rows")->array) pages += base::json::dump(r) + "\n";
  }
  EXPECT_EQ(rows->size(), 250u);
  EXPECT_EQ(whole, pages);
  // Index 100 is the 101st row, which ties the order to the user numbers and not just to the pages
  // agreeing with each other.
  EXPECT_EQ(text_of(row_written((*rows)[100]), "name"), "員工101");
}

}  // namespace
