// The read side of the weekly roster model for the console: the one listing the schedule page
// is built from, a roster laid out over consecutive days, and one person's effective month.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// {"ok":true,"shifts":[…],"rosters":[…],"assignments":[…],"calendar":[…],"person_calendar":[…],
// "users":[…],"recurring_holidays":[…]}: every shift and roster by name, the current people's
// assignments latest first, the 120 newest date exceptions, personal entries from today on (at
// most 2000), the staff, and the shared holiday list.
db::Result<base::Document> list_attendance_schedules(db::Db& db);

struct RosterPreviewQuery {
  std::optional<std::int64_t> roster_id;  // none: not a number
  base::SentDate from;                    // none when empty: today
  base::Sent<std::optional<std::uint32_t>> days;  // none when empty: 14
};

// The roster over 1 to 62 days from `from`:
// {"ok":true,"roster_id":…,"roster_name":…,"from":…,"days":[{"date","weekday","day_type","source",
// "shift"}…]}, or the refusal's text.
base::Outcome<base::Document> preview_roster(db::Db& db, const RosterPreviewQuery& query);

// The effective schedule of active staff member `user_no` (none: not a number) on every day of
// `month` (as typed):
// {"ok":true,"month":…,"user_no":…,"days":[{"date","kind","shift","label","source","name"}…]}, or
// the refusal's text. A day without a roster fails the whole month.
base::Outcome<base::Document> person_schedule_month(db::Db& db, std::optional<std::uint32_t> user_no,
                                                    std::string_view month);

}  // namespace attendance
