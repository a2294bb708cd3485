// The holiday calendar the console edits: holiday dates for the doors together with the company
// calendar of attendance, so that one action marks a day for both. The attendance calendar is
// changed only for dates after today.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/answer.h"
#include "base/parse.h"
#include "db/sqlite.h"
#include "timezones/holidays.h"

namespace timezones {

// The answer of GET /api/holidays: ok, today, dates, attendance_calendar, window, cap and
// national_years, in that order; or the failure's text.
base::Outcome<base::Document> list_holidays(db::Db& db, base::Date today);

struct HolidaySave {
  std::string kind = "holiday";  // "holiday", "workday", "rest" or "shift"
  bool sync_attendance = false;
  std::optional<std::int64_t> shift_id;
  std::vector<HolidayItem> items;  // valid dates
};

// Stores the days in one transaction: holidays go into the holiday table, working days leave it,
// and future days reach the attendance calendar when asked (always for kinds other than
// "holiday"). The number of days left alone there for being today or earlier; or the refusal
// text, with nothing kept.
base::Outcome<int> save_holidays(db::Db& db, const HolidaySave& save, base::Date today);

// Removes the dates from the holiday table and, when asked, the future ones from the attendance
// calendar (its refusals ignored).
base::Outcome<void> delete_holidays(db::Db& db, const std::vector<std::string>& dates,
                                                 bool sync_attendance, base::Date today);

}  // namespace timezones
