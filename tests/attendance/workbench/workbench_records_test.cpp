// The workbench's JSON records: what each reader takes and refuses, the written-out forms, and
// the checks of a shift, a day's arrangement and a date.
#include <gtest/gtest.h>

#include <string>

#include "attendance/workbench/workbench_records.h"

namespace {

using namespace attendance;

// Reads `text` with the named record reader; the refusal, or empty when it read.
std::string refusal(std::string_view reader, std::string_view text) {
  // These two readers take the text itself; the others take a parsed value, so for them broken
  // JSON is answered by the parser before the reader is reached.
  if (reader == "shift") {
    auto r = parse_shift(text);
    return r ? "" : r.error().text;
  }
  if (reader == "plan") {
    auto r = parse_plan(text);
    return r ? "" : r.error().text;
  }
  auto v = base::json::parse(text);
  if (!v) return v.error();
  // Generic because each reader returns a different result type.
  const auto of = [](const auto& r) { return r ? std::string() : r.error().text; };
  if (reader == "arrangement") return of(parse_day_arrangement(*v));
  if (reader == "day_edit") return of(day_edit_from_json(*v));
  if (reader == "batch") return of(batch_from_json(*v));
  if (reader == "assignment") return of(assignment_from_json(*v));
  // Not empty, so a misspelt reader name fails a case that expects the text to read.
  return "no such reader";
}

// Holds just the two required members; the defaults test relies on the others being absent.
constexpr const char* kDayShift = R"({"name":"日班","segments":[{"start":480,"end":1020}]})";

// A record may be an object or an array in field order. In an array the trailing members with
// defaults may be left out: two of ten are enough for a shift and four of five for a plan. A day
// edit needs all three and an assignment all six, so their empty members are written as null. In
// an object, unknown and repeated members are refused, not skipped or overwritten.
TEST(WorkbenchRecordReaders, TakeWhatFitsAndNameWhatDoesNot) {
  // A string and not a literal, so that the trailing characters case can add to it.
  const std::string shift = kDayShift;
  // Numbers are not converted: 1.0, 1e2 and "30" are refused where an integer belongs. The bounds
  // are those of the types: 9223372036854775808 is one above the largest signed 64-bit value, and
  // 4294967295 is the last that fits u32. Null stands for an absent value in a day edit's
  // arrangement and an assignment's end, but is refused for members such as `flex`, `note` and
  // `plan_id`.
  struct Case {
    const char* reader;
    std::string text;
    // Names the part that matters, mostly the path to the member and the reason. A fault inside a
    // list carries its index, as in "days[0].shifts[0]", which shows that the path is built up
    // through the nested readers.
    const char* refused;  // a part of the refusal; nullptr when the text reads
  } cases[] = {
      // Shifts and their spans.
      {"shift", shift, nullptr},
      {"shift", R"({"name":"a","segments":[{"start":1,"end":2,"label":"x"}]})", nullptr},
      {"shift", R"({"name":"a","segments":[[1,2]],"breaks":[[1,2]]})", nullptr},
      {"shift", R"(["a",[[1,2]]])", nullptr},
      {"shift", R"(["a",[[1,2]],[],0,0,0,120,2,[],"", 1])", "invalid length 11, expected struct Shift with 10 elements"},
      {"shift", R"(["a"])", "invalid length 1"},
      {"shift", R"({"name":"a","segments":[],"note":"x"})", "unknown field `note`, expected one of `name`, `segments`"},
      {"shift", R"({"name":"a","segments":[],"flex":1,"flex":2})", "duplicate member name `flex`"},
      {"shift", R"({"segments":[]})", "missing field `name`"},
      {"shift", R"({"name":"a"})", "missing field `segments`"},
      {"shift", R"({"name":"a","segments":[],"flex":1.0})", "flex: invalid type: floating point `1.0`"},
      {"shift", R"({"name":"a","segments":[],"flex":1e2})", "flex: invalid type: floating point `1e2`"},
      {"shift", R"({"name":"a","segments":[],"flex":null})", "flex: invalid type: null"},
      {"shift", R"({"name":"a","segments":[],"flex":-5})", nullptr},  // read; only the check refuses it
      {"shift", R"({"name":"a","segments":[],"flex":"30"})", "flex: invalid type: string \"30\""},
      {"shift", R"({"name":"a","segments":[],"window":9223372036854775808})", "window: invalid value: integer"},
      {"shift", R"({"name":"a","segments":[{"start":1}]})", "segments[0]: missing field `end`"},
      {"shift", R"({"name":"a","segments":[[1,2,3]]})", "segments[0]: invalid length 3"},
      {"shift", R"({"name":"a","segments":[{"start":1,"end":2}],"devices":[7]})", "devices[0]: invalid type: integer `7`"},
      {"shift", R"({"name":null,"segments":[]})", "name: invalid type: null"},
      {"shift", R"("日班")", "invalid type: string \"日班\", expected struct Shift"},
      {"shift", shift + " x", "trailing characters"},
      // Plans.
      {"plan", R"({"name":"p","mode":"fixed","days":[],"cycle_start":""})", nullptr},
      {"plan", R"({"name":"p","mode":"fixed","days":[]})", "missing field `cycle_start`"},
      {"plan", R"({"name":"p","mode":"fixed","days":[],"cycle_start":"","color":"x"})", "unknown field `color`"},
      {"plan", R"(["p","rotation",[],"2024-01-01"])", nullptr},
      {"plan", R"(["p","rotation",[],"2024-01-01","rest","x"])", "invalid length 6, expected struct Plan with 5 elements"},
      {"plan", R"(["p","rotation",[]])", "invalid length 3"},
      {"plan", R"({"name":"p","mode":"fixed","days":[{"day_type":"work","shifts":[{"name":"x"}]}],"cycle_start":""})",
       "days[0].shifts[0]: missing field `segments`"},
      // Arrangements.
      {"arrangement", R"({"day_type":"rest"})", nullptr},
      {"arrangement", R"(["rest"])", nullptr},
      {"arrangement", R"({"day_type":"rest","note":null})", "note: invalid type: null"},
      {"arrangement", R"({"note":""})", "missing field `day_type`"},
      // Day edits.
      {"day_edit", R"({"user_no":1,"date":"2024-03-01"})", nullptr},
      {"day_edit", R"({"user_no":1,"date":"2024-03-01","arrangement":null})", nullptr},
      {"day_edit", R"([1,"2024-03-01",null])", nullptr},
      {"day_edit", R"([1,"2024-03-01"])", "invalid length 2, expected struct DayEdit with 3 elements"},
      {"day_edit", R"({"user_no":4294967295,"date":""})", nullptr},
      {"day_edit", R"({"user_no":-1,"date":""})", "user_no: invalid value: integer `-1`, expected u32"},
      {"day_edit", R"({"user_no":4294967296,"date":""})", "user_no: invalid value: integer `4294967296`"},
      {"day_edit", R"({"user_no":"12","date":""})", "user_no: invalid type: string \"12\""},
      {"day_edit", R"({"user_no":1,"date":"","comment":""})", "unknown field `comment`"},
      // Batches.
      {"batch", R"({"revision":3,"edits":[],"reason":""})", nullptr},
      {"batch", R"({"revision":3.0,"edits":[],"reason":""})", "revision: invalid type: floating point `3.0`"},
      {"batch", R"({"revision":"3","edits":[],"reason":""})", "revision: invalid type: string"},
      {"batch", R"({"revision":3,"edits":[]})", "missing field `reason`"},
      {"batch", R"({"revision":3,"edits":[],"reason":"","revision":4})", "duplicate member name `revision`"},
      {"batch", R"({"revision":3,"edits":[{"user_no":1}],"reason":""})", "edits[0]: missing field `date`"},
      {"batch", R"(5)", "invalid type: integer `5`, expected struct Batch with 3 elements"},
      // Assignments.
      {"assignment", R"({"user_nos":[1,2],"plan_id":4,"from":"2024-03-01","revision":0,"reason":"r"})", nullptr},
      {"assignment", R"({"user_nos":[1],"plan_id":null,"from":"","revision":0,"reason":""})", "plan_id: invalid type: null"},
      {"assignment", R"([[1],4,"2024-03-01",null,0,"r"])", nullptr},
      {"assignment", R"([[1],4,"2024-03-01",0,"r"])", "invalid length 5"},
      {"assignment", R"({"user_nos":[1,-2],"plan_id":4,"from":"","revision":0,"reason":""})", "user_nos[1]: invalid value"},
  };
  for (const Case& c : cases) {
    const std::string got = refusal(c.reader, c.text);
    // A text that must read is compared in full, so any refusal at all shows up here.
    if (!c.refused) {
      EXPECT_EQ(got, "") << c.reader << " " << c.text;
    } else {
      EXPECT_NE(got.find(c.refused), std::string::npos) << c.reader << " " << c.text << " gave: " << got;
    }
  }
}

TEST(WorkbenchRecordReaders, AbsentMembersTakeTheirDefaults) {
  auto shift = parse_shift(kDayShift);
  ASSERT_TRUE(shift) << shift.error().text;
  // The two numbers that do not default to zero are the window, 120, and the duplicate, 2. They
  // are spelt out so that a changed default fails here.
  EXPECT_EQ(*shift, (Shift{"日班", {{480, 1020}}, {}, 0, 0, 0, 120, 2, {}, ""}));
  // A shift given by name and segments alone has to pass the check with its defaults.
  EXPECT_TRUE(validate_shift(*shift));

  // The fifth member is left out and becomes "follow". The day inside is a short array too, a day
  // type without shifts or note.
  auto plan = parse_plan(R"(["p","rotation",[["rest"]],"2024-01-01"])");
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->holiday_policy, "follow");
  EXPECT_EQ(plan->days, (std::vector<Arrangement>{{"rest", {}, ""}}));

  auto edit = day_edit_from_json(*base::json::parse(R"({"user_no":7,"date":"2024-03-01"})"));
  ASSERT_TRUE(edit);
  // No arrangement is what a batch stores as an inherit edit, so leaving the member out asks for
  // the plan's own day.
  EXPECT_FALSE(edit->arrangement);
  auto assignment = assignment_from_json(*base::json::parse(R"({"user_nos":[1],"plan_id":4,"from":"2024-03-01",
                                                                "revision":2,"reason":""})"));
  ASSERT_TRUE(assignment);
  EXPECT_FALSE(assignment->to);
}

TEST(WorkbenchRecordWriters, WriteTheStoredFormsInFieldOrder) {
  // The quote in the name has to be escaped on writing and restored on reading. The break at 1560
  // is 02:00 on the next day and counts on the same axis as the segment.
  Shift s{"夜\"班", {{1320, 1800}}, {{1560, 1590}}, 0, 5, 10, 120, 2, {"10.0.0.5:1621@1"}, "blue"};
  // The stored form keeps the field order of the record, with start before end. Members at their
  // defaults, such as a flex of 0, are written out as well.
  EXPECT_EQ(write_shift_payload(s),
            R"({"name":"夜\"班","segments":[{"start":1320,"end":1800}],"breaks":[{"start":1560,"end":1590}],)"
            R"("flex":0,"late_grace":5,"early_grace":10,"window":120,"duplicate":2,"devices":["10.0.0.5:1621@1"],)"
            R"("color":"blue"})");
  // The JSON value sorts its members by name, down to end before start in a span, so its text
  // differs from the stored form although the content is the same.
  EXPECT_EQ(base::json::dump(shift_to_json(s)),
            R"({"breaks":[{"end":1590,"start":1560}],"color":"blue","devices":["10.0.0.5:1621@1"],"duplicate":2,)"
            R"("early_grace":10,"flex":0,"late_grace":5,"name":"夜\"班","segments":[{"end":1800,"start":1320}],)"
            R"("window":120})");
  auto back = parse_shift(write_shift_payload(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  // Empty shifts and an empty note are still written and not dropped.
  EXPECT_EQ(write_arrangement_payload({"rest", {}, ""}), R"({"day_type":"rest","shifts":[],"note":""})");
  // A "fixed" plan with one day would not pass validate_plan; the writer and the reader take it,
  // since they look at the form alone.
  Plan plan{"週班", "fixed", {{"work", {s}, "早"}}, "", "rest"};
  const std::string text = write_plan_payload(plan);
  // Only the two ends are compared, because the shift between them has been checked above. The
  // comparison after reading it back covers the rest.
  EXPECT_TRUE(text.starts_with(R"({"name":"週班","mode":"fixed","days":[{"day_type":"work","shifts":[{"name":)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(],"note":"早"}],"cycle_start":"","holiday_policy":"rest"})")) << text;
  auto plan_back = parse_plan(text);
  ASSERT_TRUE(plan_back);
  EXPECT_EQ(*plan_back, plan);
}

// The other settings keep their defaults, which pass, so a refusal comes from the spans given
// here.
Shift shift_of(std::vector<Span> segments, std::vector<Span> breaks = {}) {
  return Shift{"班", std::move(segments), std::move(breaks)};
}

// Where a shift breaks several rules, the first one in the order of checks gives the text. Nine
// breaks on the same minute overlap as well, yet the refusal names their number, so the count is
// checked before the places.
TEST(ValidateShift, EachRuleInItsOrder) {
  std::string chinese40;
  for (int i = 0; i < 40; ++i) chinese40 += "班";
  // Changes the name of a shift that passes otherwise.
  const auto named = [](std::string name) {
    Shift s = shift_of({{480, 1020}});
    s.name = std::move(name);
    return s;
  };
  // The same for the other members; the change may set several at once, as the flex with two
  // segments does.
  const auto with = [](auto change) {
    Shift s = shift_of({{480, 1020}});
    change(s);
    return s;
  };
  // 200 devices still pass and 201 do not; repeated keys are no fault. One key may have up to 160
  // characters and may not be empty.
  std::vector<std::string> keys(200, "k");
  // Spaces count towards the 40 characters of a name: dropping two characters of three bytes
  // leaves 38, and two spaces make 40, which passes. Dropping one leaves 39, which makes 41. A
  // name of spaces alone is refused although it is short.
  struct Case {
    // Spans may touch but not overlap. A break has to lie within one segment: 700 to 800 crosses
    // the gap from 720 to 780 and is refused, while one that fills a segment passes. The first
    // start has to be from 0 to 1439, and 1440 minutes is the greatest length. A flex goes with a
    // single segment only.
    Shift shift;
    std::string_view refused;  // empty: passes
  } cases[] = {
      {named(chinese40), ""},
      {named(chinese40 + "班"), kShiftNameText},
      {named("   "), kShiftNameText},
      {named(" " + chinese40.substr(3 * 2) + " "), ""},  // 38 characters and two spaces
      {named(" " + chinese40.substr(3) + " "), kShiftNameText},
      {shift_of({}), kShiftSegmentCountText},
      {shift_of({{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}), kShiftSegmentCountText},
      {shift_of({{1320, 1800}}), ""},
      {shift_of({{1440, 1500}}), kShiftFirstStartText},
      {shift_of({{-1, 100}}), kShiftFirstStartText},
      {shift_of({{0, 1441}}), kShiftTooLongText},
      {shift_of({{0, 1440}}), ""},
      {shift_of({{480, 720}, {720, 1020}}), ""},
      {shift_of({{600, 500}}), kShiftSegmentOrderText},
      {shift_of({{480, 900}, {800, 1000}}), kShiftSegmentOrderText},
      {shift_of({{480, 600}, {1200, 1300}, {700, 800}}), kShiftSegmentOrderText},
      {shift_of({{480, 720}, {780, 1020}}, {{700, 800}}), kShiftBreakPlaceText},
      {shift_of({{480, 720}, {780, 1020}}, {{480, 720}}), ""},
      {shift_of({{480, 1020}}, {{720, 780}, {780, 800}}), ""},
      {shift_of({{480, 1020}}, {{720, 780}, {770, 800}}), kShiftBreakPlaceText},
      {shift_of({{480, 1020}}, {{720, 720}}), kShiftBreakPlaceText},
      {shift_of({{0, 1440}}, std::vector<Span>(9, {1, 2})), kShiftBreakCountText},
      {with([](Shift& s) { s.flex = -5; }), kShiftSettingRangeText},
      {with([](Shift& s) { s.window = 4; }), kShiftSettingRangeText},
      {with([](Shift& s) { s.window = 241; }), kShiftSettingRangeText},
      {with([](Shift& s) { s.window = 5; }), ""},
      {with([](Shift& s) { s.window = 240; }), ""},
      {with([](Shift& s) { s.duplicate = 0; }), ""},
      {with([](Shift& s) { s.duplicate = 11; }), kShiftSettingRangeText},
      {with([](Shift& s) { s.late_grace = 61; }), kShiftSettingRangeText},
      {with([](Shift& s) { s.flex = 30; }), ""},
      {with([](Shift& s) { s.flex = 30, s.segments = {{480, 720}, {780, 1020}}; }), kShiftFlexSplitText},
      {with([&](Shift& s) { s.devices = keys; }), ""},
      {with([&](Shift& s) { s.devices = keys, s.devices.push_back("k"); }), kShiftDevicesText},
      {with([](Shift& s) { s.devices = {std::string(160, 'k')}; }), ""},
      {with([](Shift& s) { s.devices = {std::string(161, 'k')}; }), kShiftDevicesText},
      {with([](Shift& s) { s.devices = {""}; }), kShiftDevicesText},
  };
  for (const Case& c : cases) {
    auto v = validate_shift(c.shift);
    // The payload is printed on failure, because the cases have no names of their own.
    EXPECT_EQ(v ? std::string() : v.error().text, c.refused) << write_shift_payload(c.shift);
  }
}

TEST(ValidateDayEdit, DayTypesShiftCountsAndOverlap) {
  const Shift morning = shift_of({{480, 720}});
  Shift flexible = morning;
  // The flex moves the latest end from 720 to 750.
  flexible.flex = 30;
  // Starts exactly at the flexed end and passes; the one below starts a minute earlier and
  // overlaps.
  const Shift at750 = shift_of({{750, 1020}});
  const Shift at749 = shift_of({{749, 1020}});
  // 100 characters of three bytes each; the limit counts characters, and one more letter is
  // refused.
  std::string note100;
  for (int i = 0; i < 100; ++i) note100 += "備";
  // A day of rest may have no shift, and a work day needs at least one and fewer than five. Each
  // shift is checked as well, so one without segments gives the shift's own text. The pair that
  // overlaps on a work day passes on an "auto" day, where overlap is not checked.
  struct Case {
    Arrangement a;
    std::string_view refused;
  } cases[] = {
      {{"rest", {}, ""}, ""},
      {{"holiday", {}, note100}, ""},
      {{"holiday", {}, note100 + "x"}, kDayNoteTooLongText},
      {{"weekend", {}, ""}, kBadDayTypeText},
      {{"rest", {morning}, ""}, kDayShiftCountText},
      {{"work", {}, ""}, kDayShiftCountText},
      {{"work", {morning, morning, morning, morning, morning}, ""}, kDayShiftCountText},
      {{"work", {shift_of({})}, ""}, kShiftSegmentCountText},
      {{"work", {flexible, at750}, ""}, ""},
      {{"work", {flexible, at749}, ""}, kDayShiftOverlapText},
      {{"auto", {flexible, at749}, ""}, ""},
  };
  for (const Case& c : cases) {
    auto v = validate_day_edit(c.a);
    EXPECT_EQ(v ? std::string() : v.error().text, c.refused) << write_arrangement_payload(c.a);
  }
}

// Two texts are told apart. What is not a calendar date, such as February 30, or has a space after
// it gets the format text. What reads as a date but is not in the full form, such as "2024-2-29",
// or lies outside 2000 to 2100 gets the year range text.
TEST(ParseYmd, OnlyTheFullFormWithinTwoCenturies) {
  struct Case {
    const char* text;
    std::string_view refused;
  } cases[] = {
      {"2024-02-29", ""},
      {"2100-12-31", ""},
      {"2000-01-01", ""},
      {"2023-02-29", "日期格式請使用 YYYY-MM-DD"},
      {"2024-02-30", "日期格式請使用 YYYY-MM-DD"},
      {"2024/02/01", "日期格式請使用 YYYY-MM-DD"},
      {"2024-02-01 ", "日期格式請使用 YYYY-MM-DD"},
      {"", "日期格式請使用 YYYY-MM-DD"},
      {"2024-2-29", kDateYearRangeText},
      {"1999-12-31", kDateYearRangeText},
      {"2101-01-01", kDateYearRangeText},
      {"+2024-01-01", kDateYearRangeText},
  };
  for (const Case& c : cases) {
    auto d = parse_ymd(c.text);
    EXPECT_EQ(d ? std::string() : d.error().text, c.refused) << c.text;
  }
  // The leap day comes back as the same text, so the value was read right and not merely accepted.
  EXPECT_EQ(base::format_date(*parse_ymd("2024-02-29")), "2024-02-29");
}

}  // namespace
