// The worked minutes and the minutes after the shift end of one roster-model work day, from the
// punches a caller attributed to that day.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/roster/day_punches.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

struct DayMinutes {
  std::int64_t worked = 0;
  std::int64_t after_shift = 0;
};

// What the figures need of the day's shift (an `attendance_shifts` row and its segment count).
struct ShiftForMinutes {
  std::int64_t start_minute = 0;
  std::int64_t end_minute = 0;
  std::optional<std::int64_t> break_start;
  std::optional<std::int64_t> break_end;
  std::int64_t early_grace = 0;
  std::size_t segment_count = 0;
};

// The timeline minutes of the punches whose time reads, in order: their minutes on `work_date`,
// plus 1440 on `next_date`. A punch of any other date belongs to neither and is left out.
std::vector<std::int64_t> punch_minute_of_work_day(const std::vector<DayPunch>& punches, std::string_view work_date,
                                                   std::string_view next_date);

// The figures for a day whose shift is known already (none: no roster, a rest day, or a shift id
// without a row, which all count the plain span).
DayMinutes day_minutes(const std::vector<DayPunch>& punches, std::string_view work_date, std::string_view next_date,
                       const std::optional<ShiftForMinutes>& shift);

// Reads the person's roster, day schedule and shift for `day` ("YYYY-MM-DD"). Fewer than two
// punches give zeros without reading anything.
base::Outcome<DayMinutes> person_day_detail(db::Db& db, std::uint32_t user_no, std::string_view day,
                                            const std::vector<DayPunch>& punches);

}  // namespace attendance
