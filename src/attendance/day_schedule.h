// What a person was scheduled to do on a date under the weekly rosters: the person's own month
// schedule first, then the company's date exceptions, then the shared holiday list with the
// roster's holiday rule, then the roster's weekday row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/parse.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kSourcePersonal = "個人月排班";
inline constexpr std::string_view kSourceDateException = "日期例外";
inline constexpr std::string_view kSourceHolidayList = "共用假日行事曆";
inline constexpr std::string_view kSourceWeekRoster = "週表";

// The words of the two days off of a week, as a roster marks them and the workbench plans them.
inline constexpr std::string_view kLabelRegularOff = "例假";
inline constexpr std::string_view kLabelRestDay = "休息日";

struct DaySchedule {
  std::optional<std::int64_t> shift_id;  // none: no work that day; may name a deleted shift
  std::string label;                     // the kind of day as users read it
  std::string source;                    // which of the four sources decided
  std::string off_kind;                  // a weekday row without a shift: "regular_off", "rest_day" or empty
};

// The roster of the position's current person on the date ("YYYY-MM-DD"): the covering
// assignment with the latest start. None without a current person or a covering assignment.
db::Result<std::optional<std::int64_t>> roster_of_person(db::Db& db, std::uint32_t user_no, std::string_view date);

// The schedule a person's own calendar entry (`kind` "rest" or "shift", its shift and its name)
// gives, for callers that read the entries of many people at once.
DaySchedule personal_day_schedule(std::string_view kind, std::optional<std::int64_t> shift_id, std::string_view name);

// The person's own calendar entry decides; otherwise `resolve_roster_day`.
db::Result<DaySchedule> resolve_day_schedule(db::Db& db, std::uint32_t user_no, std::int64_t roster_id, base::Date date);

// The company's date exception, then the holiday list, then the weekday row.
db::Result<DaySchedule> resolve_roster_day(db::Db& db, std::int64_t roster_id, base::Date date);

}  // namespace attendance
