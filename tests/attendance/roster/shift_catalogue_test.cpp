// The shift catalogue's save and delete: the segment, break, grace and name rules as one table,
// the freeze of a shift that history uses, and the references that keep a shift from deletion.
#include <gtest/gtest.h>

#include "attendance/roster/shift_catalogue.h"
#include "attendance/roster/roster_fixture.h"

namespace {

using attendance_test::form;
using attendance_test::refusal_of;
using attendance_test::RosterDb;
using attendance_test::kToday;
using attendance_test::kTomorrow;
using attendance_test::kYesterday;

// Exercises saving, replacing and deleting shifts through their form fields, then reads the shift
// row and its segment rows back as short texts. A save is judged by its refusal text or, when
// accepted, by what it stored, and refusals are checked with planning_rows() to have written
// nothing. The freeze and deletion tests build references to a shift from rosters, company dates
// and personal dates, and differ in one point: the dates matter for the freeze and not for
// deletion. The texts below are those that several cases share or that are long.
constexpr char kFormatText[] = "多段班格式請使用 HH:MM-HH:MM，以分號分隔各段";
constexpr char kCountText[] = "多段班請設定 2～4 段；單段班請留空並使用休息時段欄位";
constexpr char kBreakText[] = "休息時段必須落在上下班時間之內";
constexpr char kGraceText[] = "遲到與早退寬限請設定 0～180 分鐘";
constexpr char kInUseText[] = "此班別已用於生效中的班表或過去日期，為保留考勤歷史請新增班別，再從未來日期套用";
constexpr char kReferencedText[] = "此班別仍用於班表或例外日，請先移除引用";

class ShiftCatalogue : public RosterDb {
 protected:
  // Each segment is shown as (number,start,end), with both times in minutes after the start of the
  // shift. A shift without segments gives empty text.
  std::string segments_of(std::int64_t id) {
    auto rows = db.query_rows("SELECT segment_no,start_offset,end_offset FROM attendance_shift_segments WHERE "
                              "shift_id=?1 ORDER BY segment_no",
                              id);
    std::string out;
    for (const auto& r : *rows) out += "(" + std::to_string(r[0].i) + "," + std::to_string(r[1].i) + "," +
                                       std::to_string(r[2].i) + ")";
    return out;
  }
  // Gives the columns in the order of the query, a blank after each and "-" for NULL, or "none"
  // when there is no such shift.
  std::string row_of(std::int64_t id) {
    auto rows = db.query_rows("SELECT name,start_minute,end_minute,break_start_minute,break_end_minute,late_grace,"
                              "early_grace FROM attendance_shifts WHERE id=?1",
                              id);
    if (rows->empty()) return "none";
    std::string out;
    // The name is text and the other columns are numbers, and a value holds them in different
    // members, so the type decides which one is read.
    for (const auto& v : rows->front()) out += (v.is_null() ? std::string("-") : v.type == db::Value::Type::Text ? v.s : std::to_string(v.i)) + " ";
    return out;
  }
};

TEST_F(ShiftCatalogue, SavesFollowTheSegmentBreakGraceAndNameRules) {
  add_shift("Day");  // taken, in another letter case below
  const std::string forty(40, 'x');
  std::string forty_chinese;
  // Forty characters of three bytes each: the limit has to count characters for this name to fit.
  for (int i = 0; i < 40; ++i) forty_chinese += "班";
  struct Case {
    const char* what;
    http::ParamMap fields;
    std::string refusal;   // empty: saved
    std::string stored;    // the row, for a saved shift
    std::string segments;  // its segment rows
  };
  // Breaks and late grace default to empty text, which the form treats as not given, so a case
  // spells out just the fields it is about.
  auto f = [](std::string start, std::string end, std::string segments, std::string bs = "", std::string be = "",
              std::string late = "", std::string name = "早班") {
    return form({{"name", name}, {"start", start}, {"end", end}, {"segments", segments}, {"break_start", bs},
                 {"break_end", be}, {"late_grace", late}});
  };
  // Segments are stored as offsets from the start: in a shift from 08:00 (480), the piece
  // 13:00-17:00 is 780-480=300 to 1020-480=540. Past midnight a day is added: from 22:00 (1320),
  // 03:00 is 180+1440-1320=300. Breaks stay clock minutes, so 01:00 in the night shift is stored
  // as 60. Segments may touch but not overlap, while a break must lie strictly inside the shift.
  const std::vector<Case> cases = {
      {"split day shift", f("08:00", "17:00", "08:00-12:00;13:00-17:00"), "", "早班 480 1020 - - 0 0 ",
       "(1,0,240)(2,300,540)"},
      {"night segments after a spaced semicolon", f("22:00", "06:00", "22:00-02:00; 03:00-06:00"), "",
       "早班 1320 360 - - 0 0 ", "(1,0,240)(2,300,480)"},
      {"touching segments", f("08:00", "17:00", "08:00-12:00;12:00-17:00"), "", "早班 480 1020 - - 0 0 ",
       "(1,0,240)(2,240,540)"},
      {"one piece", f("08:00", "17:00", "08:00-17:00"), kCountText},
      {"five pieces", f("08:00", "17:00", "08:00-09:00;09:00-10:00;10:00-11:00;11:00-12:00;12:00-17:00"), kCountText},
      {"a trailing semicolon", f("08:00", "17:00", "08:00-12:00;13:00-17:00;"), kFormatText},
      {"first piece after the start", f("08:00", "17:00", "09:00-12:00;13:00-17:00"), "第一段開始時間須等於班別上班時間"},
      {"overlapping pieces", f("08:00", "17:00", "08:00-12:00;11:00-17:00"), "多段班時間須依序排列，且不可重疊或超出班別起訖"},
      {"last piece short of the end", f("08:00", "17:00", "08:00-12:00;13:00-16:00"), "最後一段結束時間須等於班別下班時間"},
      {"segments with a break", f("08:00", "17:00", "08:00-12:00;13:00-17:00", "12:00"),
       "多段班請清除單一休息區間欄位；休息時間由各段間隔表示"},
      // Any text at all in a break field, blanks too, is a break that segments refuse; a shift
      // without segments reads blanks as no break.
      {"segments with a blank break end", f("08:00", "17:00", "08:00-12:00;13:00-17:00", "", " "),
       "多段班請清除單一休息區間欄位；休息時間由各段間隔表示"},
      {"blank breaks without segments", f("08:00", "17:00", "", " ", "  "), "", "早班 480 1020 - - 0 0 ", ""},
      {"a spaced break", f("08:00", "17:00", "", " 12:00 ", "13:00 "), "", "早班 480 1020 720 780 0 0 ", ""},
      {"bad segment end", f("08:00", "17:00", "08:00-12:60;13:00-17:00"), "多段班結束時間格式無效"},
      {"segments with a bad start", f("8h", "17:00", "08:00-12:00;13:00-17:00"), "上班時間格式無效"},
      {"start equals end", f("08:00", "08:00", ""), "上下班時間不可相同；跨夜班請將結束時間設為隔日時間"},
      {"break at noon", f("08:00", "17:00", "", "12:00", "13:00"), "", "早班 480 1020 720 780 0 0 ", ""},
      {"break across midnight in a night shift", f("22:00", "06:00", "", "01:00", "02:00"), "",
       "早班 1320 360 60 120 0 0 ", ""},
      {"break at the shift start", f("08:00", "17:00", "", "08:00", "09:00"), kBreakText},
      {"break of no length", f("08:00", "17:00", "", "12:00", "12:00"), kBreakText},
      {"break ending at the shift end", f("08:00", "17:00", "", "16:00", "17:00"), kBreakText},
      {"half a break", f("08:00", "17:00", "", "12:00", ""), "休息開始與結束時間請一起填寫，或都留空"},
      {"grace 181", f("08:00", "17:00", "", "", "", "181"), kGraceText},
      {"grace -1", f("08:00", "17:00", "", "", "", "-1"), kGraceText},
      {"grace 1.5", f("08:00", "17:00", "", "", "", "1.5"), "late_grace 無效"},
      // The form is read before the save, yet its checks are met in the save's order.
      {"bad segments before a bad grace", f("08:00", "17:00", "08:00-17:00", "", "", "1.5"), kCountText},
      {"a bad grace before a blank name", f("08:00", "17:00", "", "", "", "1.5", ""), "late_grace 無效"},
      {"grace 180", f("08:00", "17:00", "", "", "", "180"), "", "早班 480 1020 - - 180 0 ", ""},
      {"40 characters", f("08:00", "17:00", "", "", "", "", forty), "", forty + " 480 1020 - - 0 0 ", ""},
      {"41 characters", f("08:00", "17:00", "", "", "", "", forty + "y"), "班別名稱請輸入 1～40 個字"},
      {"40 Chinese characters, spaces around", f("08:00", "17:00", "", "", "", "", "  " + forty_chinese + " "), "",
       forty_chinese + " 480 1020 - - 0 0 ", ""},
      {"a blank name", f("08:00", "17:00", "", "", "", "", "   "), "班別名稱請輸入 1～40 個字"},
      {"a name taken in another case", f("08:00", "17:00", "", "", "", "", "DAY"),
       "UNIQUE constraint failed: attendance_shifts.name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Saved shifts are removed again so that each case's name is free.
    const std::string before = planning_rows();
    auto saved = attendance_test::save_shift(db, c.fields);
    if (!c.refusal.empty()) {
      // The refusal is searched for within the text, so wording around it does not fail the case;
      // the full text is printed when it is not found.
      EXPECT_NE(refusal_of(saved).find(c.refusal), std::string::npos) << refusal_of(saved);
      EXPECT_EQ(planning_rows(), before) << "a refusal wrote something";
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(row_of(*saved), c.stored);
    EXPECT_EQ(segments_of(*saved), c.segments);
    // The segments go first, as they refer to the shifts. "Day" is kept, because the last case
    // needs its name to be taken.
    exec("DELETE FROM attendance_shift_segments; DELETE FROM attendance_shifts WHERE name<>'Day'");
  }
}

TEST_F(ShiftCatalogue, AReplacementRewritesTheRowAndItsSegments) {
  auto id = attendance_test::save_shift(db, form({{"name", "split"}, {"start", "08:00"}, {"end", "17:00"},
                                             {"segments", "08:00-12:00;13:00-17:00"}}));
  ASSERT_TRUE(id) << id.error().text;
  // The second form sends no segments, so the two old ones must disappear with the replacement.
  // Late grace is not sent either and is stored as 0.
  auto again = attendance_test::save_shift(db, form({{"id", std::to_string(*id)}, {"name", "single"}, {"start", "09:00"},
                                                {"end", "18:00"}, {"break_start", "12:00"}, {"break_end", "13:00"},
                                                {"early_grace", "5"}}));
  // The shift keeps its id, so rosters and dates that refer to it stay valid.
  ASSERT_EQ(again, *id);
  EXPECT_EQ(row_of(*id), "single 540 1080 720 780 0 5 ");
  EXPECT_EQ(segments_of(*id), "");
  EXPECT_EQ(refusal_of(attendance_test::save_shift(db, form({{"id", "999"}, {"name", "x"}, {"start", "09:00"}, {"end", "18:00"}}))),
            "找不到要修改的班別");
  // The form lacks a name and times as well, yet the id is what gets refused, so it is checked
  // before them.
  EXPECT_EQ(refusal_of(attendance_test::save_shift(db, form({{"id", "1x"}}))), "編號無效");
}

TEST_F(ShiftCatalogue, AShiftThatHistoryUsesIsFrozen) {
  const auto person = add_person(1);
  const auto in_roster = add_shift("排班用");
  const auto holiday_only = add_shift("假日用");
  const auto on_calendar = add_shift("例外日用");
  const auto personal = add_shift("個人用");
  const auto roster = add_roster("週表", in_roster);
  // This makes the second shift reachable through Monday's holiday arrangement alone. One
  // assignment of the roster therefore has to freeze both its work shift and its holiday shift.
  exec("UPDATE attendance_roster_days SET holiday_mode='shift',holiday_shift_id=" + std::to_string(holiday_only) +
       " WHERE weekday=1");
  const auto assignment = assign(person, roster, kTomorrow);
  exec("INSERT INTO attendance_calendar(date,kind,shift_id) VALUES('2024-03-20','shift'," + std::to_string(on_calendar) +
       ")");
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES(1,'2024-03-20','shift'," +
       std::to_string(personal) + ")");
  // The id is part of the name to keep the four names distinct. The second round sends the same
  // values that the first one stored, and a frozen shift refuses even those.
  auto replace = [&](std::int64_t id) {
    return refusal_of(attendance_test::save_shift(
        db, form({{"id", std::to_string(id)}, {"name", "改" + std::to_string(id)}, {"start", "07:00"}, {"end", "16:00"}})));
  };
  // Only future uses: still editable.
  for (auto id : {in_roster, holiday_only, on_calendar, personal}) EXPECT_EQ(replace(id), "") << id;

  // Each kind of use is moved to the edge of history or behind it: the assignment and the company
  // date to today, the personal date to yesterday. Today already counts as used.
  exec("UPDATE attendance_assignments SET starts_on='" + std::string(kToday) +
       "' WHERE id=" + std::to_string(assignment));
  exec("UPDATE attendance_calendar SET date='" + std::string(kToday) + "'");
  exec("UPDATE attendance_person_calendar SET date='" + std::string(kYesterday) + "'");
  for (auto id : {in_roster, holiday_only, on_calendar, personal}) {
    const std::string before = planning_rows();
    EXPECT_EQ(replace(id), kInUseText) << id;
    EXPECT_EQ(planning_rows(), before);
  }
  // An assignment that started and ended long ago still freezes its roster's shifts.
  exec("UPDATE attendance_assignments SET starts_on='2023-01-01',ends_on='2023-01-31'");
  EXPECT_EQ(replace(in_roster), kInUseText);
}

TEST_F(ShiftCatalogue, DeletionNeedsNoReferenceAnywhere) {
  const auto in_roster = add_shift("排班用");
  const auto on_calendar = add_shift("例外日用");
  const auto personal = add_shift("個人用");
  const auto free = add_shift("沒人用");
  add_person(1);
  // Nobody is assigned to this roster, yet its days refer to the shift, and that alone prevents
  // deletion.
  add_roster("沒人指派", in_roster);
  // One reference lies far in the future and the next far in the past. Deletion looks at whether a
  // reference exists, not at its date.
  exec("INSERT INTO attendance_calendar(date,kind,shift_id) VALUES('2030-01-01','holiday'," + std::to_string(on_calendar) +
       ")");
  exec("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) VALUES(1,'2020-01-01','shift'," +
       std::to_string(personal) + ")");
  // A shift's own segments are not references that hold it back. They have to go together with it,
  // which the count of zero below confirms.
  exec("INSERT INTO attendance_shift_segments VALUES(" + std::to_string(free) + ",1,0,240),(" + std::to_string(free) +
       ",2,300,540)");
  for (auto id : {in_roster, on_calendar, personal}) {
    const std::string before = planning_rows();
    EXPECT_EQ(refusal_of(attendance_test::delete_shift(db, form({{"id", std::to_string(id)}}))), kReferencedText) << id;
    EXPECT_EQ(planning_rows(), before);
  }
  EXPECT_EQ(refusal_of(attendance_test::delete_shift(db, form({{"id", std::to_string(free)}}))), "");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_shift_segments"), 0);
  // The second deletion finds no row and says so, instead of reporting success again.
  EXPECT_EQ(refusal_of(attendance_test::delete_shift(db, form({{"id", std::to_string(free)}}))), "找不到班別");
  for (const char* bad : {"", "abc", "1.0"})
    EXPECT_EQ(refusal_of(attendance_test::delete_shift(db, form({{"id", bad}}))), "班別編號無效") << bad;
  // A form without the field gets the same answer as one with an empty or malformed id.
  EXPECT_EQ(refusal_of(attendance_test::delete_shift(db, {})), "班別編號無效");
}

}  // namespace
