// Labour-law warnings of the workbench: the rules over settled days under each scheme, the hour
// text, the settings with their fallbacks and refusals, and the settling of days from plans,
// drafts and employment limits. 2026-03-02 is a Monday and starts a 2-, 4- and 8-week period
// counted from the default cycle start 2026-01-05.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "attendance/workbench/workbench_compliance.h"
#include "attendance/attendance_fixture.h"
#include "db/settings.h"

namespace {

using namespace attendance;
using attendance_test::AttendanceDb;

// The parse result is used unchecked, so the text must be a valid ISO date.
base::Date day(const char* text) { return *base::parse_iso_date(text); }

// Minutes count from midnight of the work date, and an end above 1440 lies on the next day. Flex
// is set afterwards because the braces fill only the name, the spans and the breaks.
Shift shift(std::int64_t from, std::int64_t to, std::vector<Span> breaks = {}, std::int64_t flex = 0) {
  Shift s{"班", {{from, to}}, std::move(breaks)};
  s.flex = flex;
  return s;
}

// One letter per day: W 8 h (break at noon), N 9 h, E 11 h, L 12.5 h, X ends 22:00, F the same
// with 60 minutes of flex, Y starts 07:00, Z ends 01:00 next day, M starts 00:00, A an auto day,
// R rest, O regular day off, D rest day, H holiday, U unassigned, - nothing.
std::optional<Arrangement> letter(char c) {
  auto work = [](Shift s) { return Arrangement{std::string(kDayWork), {std::move(s)}, ""}; };
  auto plain = [](std::string_view t) { return Arrangement{std::string(t), {}, ""}; };
  switch (c) {
    // 540 to 1080 is 540 minutes, and the 60-minute break leaves 480, or 8 hours. N is the same
    // shift without the break, so it nets 9.
    case 'W': return work(shift(540, 1080, {{720, 780}}));
    case 'N': return work(shift(540, 1080));
    case 'E': return work(shift(480, 1140));
    case 'L': return work(shift(420, 1170));
    case 'X': return work(shift(840, 1320));
    case 'F': return work(shift(840, 1320, {}, 60));
    case 'Y': return work(shift(420, 900));
    // 1500 less 1440 is 60, so this shift ends at 01:00 on the following day.
    case 'Z': return work(shift(1020, 1500));
    case 'M': return work(shift(0, 480));
    // Two candidates, 14:00 to 22:00 and 15:00 to 23:00, each 8 hours long.
    case 'A': return Arrangement{std::string(kDayAuto), {shift(840, 1320), shift(900, 1380)}, ""};
    case 'R': return plain(kDayRest);
    case 'O': return plain(kDayRegularOff);
    case 'D': return plain(kDayRestDay);
    case 'H': return plain(kDayHoliday);
    // This is an arrangement that says the day is unassigned, while the default branch returns no
    // arrangement at all. Any letter not listed takes that branch too.
    case 'U': return plain(kDayUnassigned);
    default: return std::nullopt;
  }
}

// The entries of a case stand in the order the warnings must come back in, by date first.
struct Expected {
  const char* date;
  std::string_view kind;
  const char* message;
};

// The defaults are those of an unconfigured system: no scheme, 660 minutes (11 hours) of rest and
// at most 6 days in a row. Designated initialisers must follow the order of these fields, so
// moving a field means reordering the cases.
struct RuleCase {
  const char* name;
  std::string scheme = "none";
  std::int64_t min_rest = 660;
  std::int64_t max_run = 6;
  const char* pattern_from;
  const char* pattern;
  const char* first;
  const char* last;
  std::vector<Expected> expected;
  std::string_view only_kind = {};  // compare just this kind when set
};

// Lays the pattern over the wider span the rules need, not just the reported dates, then asks for
// the warnings between first and last only. Days of the span outside the pattern stay without an
// arrangement.
std::vector<ComplianceWarning> run(const RuleCase& c) {
  ComplianceSettings s;
  s.variable_hours = c.scheme;
  s.min_rest_minutes = c.min_rest;
  s.max_consecutive_days = c.max_run;
  const auto span = compliance_span(s, day(c.first), day(c.last));
  std::vector<std::optional<Arrangement>> days;
  // Dates are turned into sys_days so that they can be stepped and subtracted as plain day counts.
  const auto from = std::chrono::sys_days{day(c.pattern_from)};
  for (auto d = std::chrono::sys_days{span.first}; d <= std::chrono::sys_days{span.last}; d += std::chrono::days{1}) {
    const auto i = (d - from).count();
    const std::string_view p = c.pattern;
    // The span can begin before the pattern, which makes i negative. That is tested before the
    // cast, as a negative number would turn into a huge index.
    days.push_back(i >= 0 && i < static_cast<std::int64_t>(p.size()) ? letter(p[static_cast<std::size_t>(i)])
                                                                     : std::nullopt);
  }
  // The first entry of days belongs to span.first and there is one per day; a gap in the list
  // would shift all later dates.
  return compliance_warnings(s, span.first, days, day(c.first), day(c.last));
}

// Weekly totals are dated on the last work day that is both in the week and in the reported range.
// Four W and one N make 41 hours, dated Friday 03-06, or Wednesday 03-04 when the report stops
// there. For XY the rest runs from 22:00 to 07:00, 9 hours; flex moves the end to 23:00 and leaves
// 8. ZM ends at 01:00 after the next shift began at 00:00, hence the overlap text. An auto day is
// not measured for rest, although its later candidate would leave only 8 hours.
TEST(ComplianceRules, WarningsUnderEachScheme) {
  // The incomplete 4-week case has 19 days of 9 hours, 171 in all, so the total is reported. Its
  // one unassigned day silences the day-off counts for the whole period, even for the first
  // fortnight, which is fully planned. In the case with too few days off, 22 days of 8 hours make
  // 176, and six O days fall short of eight. The 2-week cases hold 14 days of 9 hours, 126 against
  // 80; the earlier one shows that periods are also counted backwards from the cycle start.
  const std::vector<RuleCase> cases = {
      {.name = "seven work days",
       .pattern_from = "2026-03-02",
       .pattern = "WWWWWWW",
       .first = "2026-03-02",
       .last = "2026-03-08",
       .expected = {{"2026-03-08", kWarnConsecutive, "連續上班第 7 天，超過設定的 6 天"},
                    {"2026-03-08", kWarnSevenOne, "七休一：03/02～03/08 連續 7 天沒有例假"},
                    {"2026-03-08", kWarnNormalWeek, "一般工時 03/02～03/08 單週排定 56 小時，超過每週 40 小時上限"}}},
      {.name = "rest day without regular day off",
       .pattern_from = "2026-03-02",
       .pattern = "WWWWWWD",
       .first = "2026-03-02",
       .last = "2026-03-08",
       .expected = {{"2026-03-07", kWarnNormalWeek, "一般工時 03/02～03/08 單週排定 48 小時，超過每週 40 小時上限"},
                    {"2026-03-08", kWarnSevenOne,
                     "七休一：03/02～03/08 有排休但沒有標成「例假」（例假影響加班費計算）"}}},
      {.name = "consecutive rule off",
       .max_run = 0,
       .pattern_from = "2026-03-02",
       .pattern = "WWWWWWW",
       .first = "2026-03-02",
       .last = "2026-03-08",
       .expected = {{"2026-03-08", kWarnSevenOne, "七休一：03/02～03/08 連續 7 天沒有例假"},
                    {"2026-03-08", kWarnNormalWeek, "一般工時 03/02～03/08 單週排定 56 小時，超過每週 40 小時上限"}}},
      {.name = "an unplanned day blocks the seven-day window",
       .pattern_from = "2026-03-02",
       .pattern = "WWWUWWW",
       .first = "2026-03-02",
       .last = "2026-03-08",
       .expected = {{"2026-03-08", kWarnNormalWeek, "一般工時 03/02～03/08 單週排定 48 小時，超過每週 40 小時上限"}}},
      {.name = "over twelve hours",
       .pattern_from = "2026-03-04",
       .pattern = "L",
       .first = "2026-03-04",
       .last = "2026-03-04",
       .expected = {{"2026-03-04", kWarnDailyMax, "單日排班 12.5 小時，超過含加班 12 小時上限"}}},
      {.name = "nine hours without a scheme",
       .pattern_from = "2026-03-04",
       .pattern = "N",
       .first = "2026-03-04",
       .last = "2026-03-04",
       .expected = {{"2026-03-04", kWarnNormalDaily, "一般工時單日正常上限 8 小時，排定 9 小時（超出算加班）"}}},
      {.name = "nine and eleven hours under 2w",
       .scheme = "2w",
       .pattern_from = "2026-03-04",
       .pattern = "NHE",
       .first = "2026-03-04",
       .last = "2026-03-06",
       .expected = {{"2026-03-06", kWarnVariableDaily, "2 週變形單日正常工時上限 10 小時，排定 11 小時（超出算加班）"}}},
      {.name = "eleven hours under 8w",
       .scheme = "8w",
       .pattern_from = "2026-03-04",
       .pattern = "N",
       .first = "2026-03-04",
       .last = "2026-03-04",
       .expected = {{"2026-03-04", kWarnVariableDaily, "8 週變形單日正常工時上限 8 小時，排定 9 小時（超出算加班）"}}},
      {.name = "nine hours of rest",
       .pattern_from = "2026-03-04",
       .pattern = "XY",
       .first = "2026-03-04",
       .last = "2026-03-05",
       .expected = {{"2026-03-05", kWarnRestGap, "與前一天班次只間隔 9 小時，少於 11 小時"}}},
      {.name = "flex shortens the rest",
       .pattern_from = "2026-03-04",
       .pattern = "FY",
       .first = "2026-03-04",
       .last = "2026-03-05",
       .expected = {{"2026-03-05", kWarnRestGap, "與前一天班次只間隔 8 小時，少於 11 小時"}}},
      {.name = "overlapping shifts",
       .pattern_from = "2026-03-04",
       .pattern = "ZM",
       .first = "2026-03-04",
       .last = "2026-03-05",
       .expected = {{"2026-03-05", kWarnRestGap, "與前一天班次時間重疊或無間隔（少於 11 小時）"}}},
      {.name = "rest rule off", .min_rest = 0, .pattern_from = "2026-03-04", .pattern = "XY",
       .first = "2026-03-04", .last = "2026-03-05", .expected = {}},
      {.name = "auto day before a work day", .pattern_from = "2026-03-04", .pattern = "AY",
       .first = "2026-03-04", .last = "2026-03-05", .expected = {}},
      {.name = "4w with one regular day off per fortnight",
       .scheme = "4w",
       .pattern_from = "2026-03-02",
       .pattern = "WWWWWROWWWWWRRWWWWWROWWWWWRR",
       .first = "2026-03-02",
       .last = "2026-03-29",
       .expected = {{"2026-03-15", kWarnVariableOff, "4 週變形 03/02～03/15 例假只有 1 天，每 2 週至少 2 天"},
                    {"2026-03-29", kWarnVariableOff, "4 週變形 03/16～03/29 例假只有 1 天，每 2 週至少 2 天"}}},
      {.name = "4w incomplete period still totals",
       .scheme = "4w",
       .pattern_from = "2026-03-02",
       .pattern = "NNNNNRONNNNNRRNNNNNROUNNNNRR",
       .first = "2026-03-02",
       .last = "2026-03-29",
       .expected = {{"2026-03-29", kWarnVariableTotal,
                     "4 週變形 03/02～03/29 排定 171 小時，超過正常工時 160 小時（超出算加班）"}}},
      {.name = "4w too few days off",
       .scheme = "4w",
       .pattern_from = "2026-03-02",
       .pattern = "WWWWWOOWWWWWOOWWWWWOOWWWWWWW",
       .first = "2026-03-02",
       .last = "2026-03-29",
       .expected = {{"2026-03-29", kWarnConsecutive, "連續上班第 7 天，超過設定的 6 天"},
                    {"2026-03-29", kWarnVariableTotal,
                     "4 週變形 03/02～03/29 排定 176 小時，超過正常工時 160 小時（超出算加班）"},
                    {"2026-03-29", kWarnVariableOff, "4 週變形 03/02～03/29 例假＋休息日只有 6 天，至少要 8 天"}}},
      {.name = "a 41-hour week dated on its last work day",
       .pattern_from = "2026-03-02",
       .pattern = "WWWWNRO",
       .first = "2026-03-02",
       .last = "2026-03-08",
       .expected = {{"2026-03-06", kWarnNormalDaily, "一般工時單日正常上限 8 小時，排定 9 小時（超出算加班）"},
                    {"2026-03-06", kWarnNormalWeek, "一般工時 03/02～03/08 單週排定 41 小時，超過每週 40 小時上限"}}},
      {.name = "the same week reported up to Wednesday",
       .pattern_from = "2026-03-02",
       .pattern = "WWWWNRO",
       .first = "2026-03-02",
       .last = "2026-03-04",
       .expected = {{"2026-03-04", kWarnNormalWeek, "一般工時 03/02～03/08 單週排定 41 小時，超過每週 40 小時上限"}}},
      {.name = "2w period before the cycle start",
       .scheme = "2w",
       .pattern_from = "2025-12-22",
       .pattern = "NNNNNNNNNNNNNN",
       .first = "2025-12-29",
       .last = "2026-01-02",
       .expected = {{"2026-01-02", kWarnVariableTotal,
                     "2 週變形 12/22～01/04 排定 126 小時，超過正常工時 80 小時（超出算加班）"}},
       .only_kind = kWarnVariableTotal},
      {.name = "2w period after the cycle start",
       .scheme = "2w",
       .pattern_from = "2026-01-05",
       .pattern = "NNNNNNNNNNNNNN",
       .first = "2026-01-06",
       .last = "2026-01-10",
       .expected = {{"2026-01-10", kWarnVariableTotal,
                     "2 週變形 01/05～01/18 排定 126 小時，超過正常工時 80 小時（超出算加班）"}},
       .only_kind = kWarnVariableTotal},
      {.name = "2w week over 48 hours",
       .scheme = "2w",
       .pattern_from = "2026-03-02",
       .pattern = "EEEEEOO",
       .first = "2026-03-02",
       .last = "2026-03-08",
       .expected = {{"2026-03-08", kWarnVariableWeek, "2 週變形 03/02～03/08 一週排定 55 小時，超過 48 小時"}},
       .only_kind = kWarnVariableWeek},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ComplianceWarning> want;
    for (const auto& e : c.expected) want.push_back({day(e.date), std::string(e.kind), e.message});
    auto got = run(c);
    // The long runs of work days in these cases raise other kinds as well, which would drown the
    // one being tested.
    if (!c.only_kind.empty()) std::erase_if(got, [&](const auto& w) { return w.kind != c.only_kind; });
    // This check does not stop the case, and the loop runs to the shorter length, so a wrong count
    // still shows which entries differ.
    EXPECT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      EXPECT_EQ(base::format_date(got[i].date), base::format_date(want[i].date)) << i;
      EXPECT_EQ(got[i].kind, want[i].kind) << i;
      EXPECT_EQ(got[i].message, want[i].message) << i;
    }
  }
}

// The span has to reach back far enough for the run and the seven-day window, and has to hold each
// week or period that touches the range in full.
TEST(ComplianceRules, SpansCoverWholePeriodsAndTheLookBack) {
  ComplianceSettings s;
  auto span = compliance_span(s, day("2026-03-04"), day("2026-03-05"));
  EXPECT_EQ(base::format_date(span.first), "2026-02-24");  // eight days back beats Monday 03-02
  EXPECT_EQ(base::format_date(span.last), "2026-03-08");
  s.variable_hours = "2w";
  // The period holding 01-02 runs from 12-22 to 01-04. Eight days back would be 12-25, so here the
  // period start is the earlier of the two.
  span = compliance_span(s, day("2026-01-02"), day("2026-01-03"));
  EXPECT_EQ(base::format_date(span.first), "2025-12-22");
  EXPECT_EQ(base::format_date(span.last), "2026-01-04");
  // A limit of 20 days needs 21 days of history to see it exceeded, which reaches further back
  // than the period start. 01-20 falls in the period from 01-19 to 02-01, which gives the end.
  s.max_consecutive_days = 20;
  span = compliance_span(s, day("2026-01-10"), day("2026-01-20"));
  EXPECT_EQ(base::format_date(span.first), "2025-12-20");  // 21 days back
  EXPECT_EQ(base::format_date(span.last), "2026-02-01");
}

TEST(ComplianceRules, HoursRoundHalfToEven) {
  // 495 minutes are 8.25 hours and become 8.2, 63 are 1.05 and become 1.0, and 69 are 1.15 and
  // become 1.2: a tie goes to the even digit. Only exact whole hours lose the decimal, so 600 is
  // "10" while 61 is "1.0".
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {450, "7.5"}, {495, "8.2"}, {600, "10"}, {61, "1.0"}, {63, "1.0"}, {69, "1.2"}, {750, "12.5"}, {0, "0"}};
  for (const auto& [minutes, text] : cases) EXPECT_EQ(format_hours(minutes), text) << minutes;
}

TEST(ComplianceRules, ScheduledMinutes) {
  EXPECT_EQ(day_scheduled_minutes(letter('W')), 480);
  EXPECT_EQ(day_scheduled_minutes(letter('A')), 480);  // the shorter candidate
  EXPECT_EQ(day_scheduled_minutes(letter('R')), 0);
  EXPECT_EQ(day_scheduled_minutes(std::nullopt), 0);
  Shift split{"兩段", {{480, 720}, {780, 1020}}, {{700, 800}}};  // the break straddles the gap
  // The break from 700 to 800 covers the last 20 minutes of the first span and the first 20 of the
  // second. The 60 minutes between the spans are not work and are not deducted.
  EXPECT_EQ(shift_net_minutes(split), 480 - 20 - 20);
  // Flex is added to the end: 1320 + 30 is 1350.
  EXPECT_EQ(shift_latest_end(shift(840, 1320, {}, 30)), 1350);
  // A shift without spans has no end, so the result is empty.
  EXPECT_FALSE(shift_latest_end(Shift{}));
}

class ComplianceStore : public AttendanceDb {};

TEST_F(ComplianceStore, StoredSettingsFallBackWhenUnreadable) {
  struct Case {
    std::string_view key, value;
    std::int64_t rest, run;
    const char* scheme;
    const char* start;
  };
  // Each row stores one key and expects the defaults for the others. A plus sign is accepted but a
  // leading space is not, and 1441 falls back to 660. For the run limit 0 is a real value that
  // turns the rule off, while 32 falls back to 6. The scheme name is case-sensitive.
  const std::vector<Case> cases = {
      {kMinRestKey, "+30", 30, 6, "none", "2026-01-05"},
      {kMinRestKey, "1441", 660, 6, "none", "2026-01-05"},
      {kMinRestKey, " 30", 660, 6, "none", "2026-01-05"},
      {kMaxConsecutiveKey, "0", 660, 0, "none", "2026-01-05"},
      {kMaxConsecutiveKey, "32", 660, 6, "none", "2026-01-05"},
      {kVariableHoursKey, "2W", 660, 6, "none", "2026-01-05"},
      {kVariableHoursKey, "8w", 660, 6, "8w", "2026-01-05"},
      {kVariableStartKey, "2026-1-5", 660, 6, "none", "2026-01-05"},
      {kVariableStartKey, "2026-02-02", 660, 6, "none", "2026-02-02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::string(c.value));
    // Clearing the whole table also shows that a missing key gives its default and not an error.
    exec("DELETE FROM app_settings");
    ASSERT_TRUE(db::upsert_app_setting(db, c.key, c.value));
    auto s = compliance_settings(db);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->min_rest_minutes, c.rest);
    EXPECT_EQ(s->max_consecutive_days, c.run);
    EXPECT_EQ(s->variable_hours, c.scheme);
    EXPECT_EQ(base::format_date(s->variable_start), c.start);
  }
}

TEST_F(ComplianceStore, SaveRefusesInOrderAndStoresTrimmedValues) {
  std::string reason201;
  for (int i = 0; i < 201; ++i) reason201 += "字";
  struct Case {
    const char* scheme;
    const char* start;
    std::string reason;
    std::int64_t rest;
    std::string_view refusal;
  };
  // The first three rows also lack the reason that a rest of 600 needs, yet they get the scheme or
  // start text, because those are checked earlier. " 夜班 " is too short once trimmed. The last row
  // uses "none", so its start "x" is not judged; its rest of 660 needs no reason, but an overlong
  // one is still refused.
  const std::vector<Case> refused = {
      {"weekly", "", "", 600, kBadSchemeText},
      {"2w", "", "", 600, kSchemeStartText},
      {"2w", " 2026-1-5 ", "", 600, kSchemeStartText},
      {"2w", " 2026-01-05 ", " 夜班 ", 600, kMinRestReasonText},
      {"none", "x", reason201, 660, kMinRestReasonLongText},
  };
  // The table may already hold rows, so a refusal is measured against this count and not against
  // zero.
  const auto stored = num("SELECT COUNT(*) FROM app_settings");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.scheme);
    auto r = save_compliance_settings(db, c.scheme, c.start, c.reason, c.rest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.refusal);
    EXPECT_EQ(num("SELECT COUNT(*) FROM app_settings"), stored);
  }

  // The rest of 600 is below 660, so this save needs its reason.
  ASSERT_TRUE(save_compliance_settings(db, "4w", " 2026-02-02 ", "  夜班輪值  ", 600));
  // The first star unwraps the outcome of the read, the second the optional value, since a key may
  // be absent.
  EXPECT_EQ(**db::read_app_setting(db, kVariableHoursKey), "4w");
  EXPECT_EQ(**db::read_app_setting(db, kVariableStartKey), "2026-02-02");
  EXPECT_EQ(**db::read_app_setting(db, kMinRestReasonKey), "夜班輪值");

  // Under "none" the start is kept as typed and the check reads the default.
  ASSERT_TRUE(save_compliance_settings(db, "none", "not a date", "夜班輪值", 660));
  EXPECT_EQ(**db::read_app_setting(db, kVariableStartKey), "not a date");
  // With the rest back at 660 the reason is dropped and stored empty, although one was passed.
  EXPECT_EQ(**db::read_app_setting(db, kMinRestReasonKey), "");
  EXPECT_EQ(base::format_date(compliance_settings(db)->variable_start), "2026-01-05");
}

// Person 7 has an open-ended plan with an 8-hour shift on each weekday from 2026-01-01, so any
// break in the run of work days must come from employment limits or drafts.
class ComplianceCheck : public AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    person = add_person(7);
    Plan plan{"全勤", "fixed", std::vector<Arrangement>(7, *letter('W')), "", "follow"};
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan',?1,?2,1)",
                       plan.name, write_plan_payload(plan)));
    const auto plan_id = db.last_insert_rowid();
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                       "VALUES(?1,?2,'2026-01-01',NULL,1)",
                       person, plan_id));
  }
  // Returns only the warnings about consecutive days. Seven work days also break the weekly hours
  // and the day-off rule, and those are covered above. The settings are the built-in defaults, not
  // the stored ones.
  std::vector<std::string> consecutive(bool drafts) {
    auto r = check_schedule_compliance(db, ComplianceSettings{}, person, 7, day("2026-03-02"), day("2026-03-08"), drafts);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    std::vector<std::string> out;
    if (r)
      for (const auto& w : *r)
        if (w.kind == kWarnConsecutive) out.push_back(base::format_date(w.date) + " " + w.message);
    return out;
  }
  std::int64_t person = 0;
};

TEST_F(ComplianceCheck, EmploymentDraftsAndPlansSettleTheDays) {
  // Hired on Monday: the run starts there, not in the weeks before.
  exec("UPDATE users SET employment_start='2026-03-02' WHERE user_no=7");
  // Counting from the hire date 03-02, the seventh work day is 03-08, the only one over the limit
  // of 6.
  EXPECT_EQ(consecutive(false), (std::vector<std::string>{"2026-03-08 連續上班第 7 天，超過設定的 6 天"}));

  // A draft rest day breaks the run only when drafts count.
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES(?1,'2026-03-05',?2,1)",
                     person, write_arrangement_payload(*letter('R'))));
  // The rest day on 03-05 splits the week into two runs of three days.
  EXPECT_TRUE(consecutive(true).empty());
  // The draft row is still stored; with drafts off the plan alone decides.
  EXPECT_EQ(consecutive(false).size(), 1u);

  // A draft that inherits returns the day to the plan.
  exec("UPDATE attendance_wb_days SET payload='{\"inherit\":true}'");
  // The seven-day run is back, so this draft counts as no change and not as an empty day.
  EXPECT_EQ(consecutive(true).size(), 1u);

  // A draft that does not read fails the whole check.
  exec("UPDATE attendance_wb_days SET payload='{\"day_type\":\"nap\"}'");
  EXPECT_FALSE(check_schedule_compliance(db, ComplianceSettings{}, person, 7, day("2026-03-02"), day("2026-03-08"), true));
  // With drafts off the unreadable payload does no harm, so the same check succeeds.
  EXPECT_TRUE(check_schedule_compliance(db, ComplianceSettings{}, person, 7, day("2026-03-02"), day("2026-03-08"), false));

  // A leaver's days after the last one have no arrangement.
  exec("UPDATE users SET employment_end='2026-03-07' WHERE user_no=7");
  // The hire date still holds, so work runs from 03-02 to 03-07: six days, which meets the limit
  // without passing it.
  EXPECT_TRUE(consecutive(false).empty());
}

// A Mon–Fri weekly roster (no workbench plan) read by the planning checks: with its Sunday told as
// the 例假 and Saturday as the 休息日 a standard week warns nothing; left untold, every week warns
// that no day off is the 例假.
TEST_F(ComplianceStore, AStandardWeeklyRosterWarnsOnlyWhileItsDaysOffAreUntold) {
  const auto person = add_person(7);
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,break_end_minute) "
       "VALUES(1,'日班',540,1080,720,780)");
  exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'週一至週五')");
  // Weekday 0 is Sunday and 6 is Saturday. Both get a NULL shift, which makes them days off of no
  // stated kind.
  for (int d = 0; d < 7; ++d)
    exec("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1," + std::to_string(d) + "," +
         (d >= 1 && d <= 5 ? "1" : "NULL") + ")");
  exec("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(" + std::to_string(person) +
       ",1,'2026-01-01')");
  // The lambda runs the check afresh on each call, so the same question is asked before and after
  // the days off are told apart.
  const auto warnings = [&] {
    auto r = check_schedule_compliance(db, ComplianceSettings{}, person, 7, day("2026-03-02"), day("2026-03-15"), true);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    std::vector<std::string> out;
    if (r)
      for (const auto& w : *r) out.push_back(base::format_date(w.date) + " " + w.kind);
    return out;
  };
  const auto untold = warnings();
  ASSERT_FALSE(untold.empty());
  // The roster has run since January, so the seven days ending on the first reported date are
  // already planned and the warning can come on 03-02.
  EXPECT_EQ(untold.front(), "2026-03-02 seven_one");
  // That is one warning for each of the 14 days, as a seven-day window ends on every one. Five
  // days of 8 hours make exactly 40, which does not exceed the weekly limit and adds nothing.
  EXPECT_EQ(untold.size(), 14u);

  // The kind is kept on the roster's weekday, so one row settles every Sunday, and each seven-day
  // window then holds one regular day off.
  exec("UPDATE attendance_roster_days SET off_kind='regular_off' WHERE weekday=0");
  exec("UPDATE attendance_roster_days SET off_kind='rest_day' WHERE weekday=6");
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

}  // namespace
