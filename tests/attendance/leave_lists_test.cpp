// Date texts from the console and the wording of leave types and durations.
#include <gtest/gtest.h>

#include "attendance/leave_lists.h"
#include "timezones/dates.h"
#include "attendance_fixture.h"

namespace {

using attendance_test::refusal_of;

using timezones::DateRangeText;

// The text must be exactly YYYY-MM-DD: a trailing blank, a sign or a one-digit part is refused,
// not repaired. 2024-02-30 has the right form but is no real date, and it gets the same message.
TEST(AttendanceDates, OnlyTheTenCharacterFormReads) {
  EXPECT_TRUE(timezones::parse_attendance_date("2024-02-29"));
  for (const char* bad : {"2024-02-30", "2024/01/05", "2024-01-05 ", "2024-1-05", "2024-01-5", "+2024-01-05", ""})
    EXPECT_EQ(refusal_of(timezones::parse_attendance_date(bad)), "日期格式請使用 YYYY-MM-DD") << bad;
}

// The limit is on the distance between the ends: 2024-01-01 to 2025-01-01 is 366 days because 2024
// is a leap year, and one day more is refused. Both dates are read before they are compared, so
// the range starting on 2024-02-30 gets the format message although it also runs backwards.
TEST(AttendanceDates, RangesSpanAtMost366Days) {
  struct Case {
    const char* from;
    const char* to;
    const char* refusal;  // nullptr: passes
  } cases[] = {
      {"2024-01-01", "2025-01-01", nullptr},
      {"2024-01-01", "2025-01-02", "查詢區間最多 366 天"},
      {"2024-03-05", "2024-03-05", nullptr},
      {"2024-03-05", "2024-03-04", "結束日期不可早於開始日期"},
      {"2024-02-30", "2023-01-01", "日期格式請使用 YYYY-MM-DD"},
      {"2024-03-05", "2024-3-6", "日期格式請使用 YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    auto r = timezones::parse_date_range_366(c.from, c.to);
    if (c.refusal) {
      EXPECT_EQ(refusal_of(r), c.refusal) << c.from << " " << c.to;
    } else {
      ASSERT_TRUE(r) << c.from << " " << c.to;
      EXPECT_EQ(r->from, c.from);
      EXPECT_EQ(r->to, c.to);
    }
  }
}

// The last day follows the leap year, 29 for 2024-02 and 28 for 2023-02. A full date is refused as
// well, not cut down to its month.
TEST(AttendanceDates, MonthsGiveTheirFirstAndLastDay) {
  struct Case {
    const char* month;
    const char* first;  // nullptr: refused with the month text
    const char* last;
  } cases[] = {
      {"2024-02", "2024-02-01", "2024-02-29"}, {"2023-02", "2023-02-01", "2023-02-28"},
      {"2024-12", "2024-12-01", "2024-12-31"}, {"2024-2", nullptr, nullptr},
      {"2024-13", nullptr, nullptr},          {"2024-00", nullptr, nullptr},
      {"2024-02-01", nullptr, nullptr},       {"2024/02", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = timezones::parse_month_range(c.month);
    if (!c.first) {
      EXPECT_EQ(refusal_of(r), "月份格式無效，請使用 YYYY-MM") << c.month;
      // A refused month has no range to read below.
      continue;
    }
    ASSERT_TRUE(r) << c.month;
    EXPECT_EQ(base::format_date(r->first), c.first);
    EXPECT_EQ(base::format_date(r->last), c.last);
  }
}

// Incomplete or unknown values still give a text: a half day without a part reads as the morning,
// hours without an end lose the time range, an unknown type becomes 其他 and an unknown kind a whole
// day.
TEST(LeaveWording, LabelsAndDurations) {
  struct Case {
    const char* type;
    const char* kind;
    const char* part;
    const char* start;
    const char* end;
    const char* text;
  } cases[] = {
      {"annual", "full_day", "", "", "", "特休 · 整日"},
      {"sick", "half_day", "pm", "", "", "病假 · 下午半日"},
      {"personal", "half_day", "am", "", "", "事假 · 上午半日"},
      {"menstrual", "half_day", "", "", "", "生理假 · 上午半日"},
      {"official", "hours", "", "09:00", "12:00", "公假 · 09:00–12:00"},
      {"other", "hours", "", "09:00", "", "其他 · 時數"},
      {"unknown", "weekly", "", "", "", "其他 · 整日"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attendance::leave_duration_text(c.type, c.kind, c.part, c.start, c.end), c.text) << c.type;
}

}  // namespace
