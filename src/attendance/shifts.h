// The read side of shifts: the shift object text that day rows, listings and the month close
// embed unchanged (the close stores its SHA-256, so the bytes are fixed), the segment offsets of
// split shifts, and the "HH:MM" writer of minute counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kNullShift = "null";

// One `attendance_shifts` row as stored: minutes of the day, an end at or before the start
// meaning the next day.
struct ShiftRow {
  std::string name;
  std::int64_t start_minute = 0;
  std::int64_t end_minute = 0;
  std::optional<std::int64_t> break_start_minute;
  std::optional<std::int64_t> break_end_minute;
  std::int64_t late_grace = 0;
  std::int64_t early_grace = 0;
};
// None when the id has no row; a column of another storage class is an error.
db::Result<std::optional<ShiftRow>> load_shift_row(db::Db& db, std::int64_t shift_id);

// A shift as the day rows, the listings and the month close show it: its times as "HH:MM" and
// each segment as "HH:MM-HH:MM".
struct ShiftObject {
  std::int64_t id = 0;
  std::string name, start, end;
  std::optional<std::string> break_start, break_end;
  std::vector<std::string> segments;
  std::int64_t late_grace = 0;
  std::int64_t early_grace = 0;
  bool cross_midnight = false;
};
// None when the id has no row.
db::Result<std::optional<ShiftObject>> load_shift_object(db::Db& db, std::int64_t shift_id);

// {"id":…,"name":…,"start":…,"end":…,"break_start":…,"break_end":…,"segments":[…],
// "late_grace":…,"early_grace":…,"cross_midnight":…} in that order.
base::json::Value shift_object_value(const ShiftObject& shift);

// The object's text without spaces; "null" when no id is given or the id has no row.
db::Result<std::string> load_shift(db::Db& db, std::optional<std::int64_t> shift_id);

// (start offset, end offset) minutes after the shift's start, in segment order; empty for a
// shift without segments.
using SegmentList = std::vector<std::pair<std::int64_t, std::int64_t>>;
db::Result<SegmentList> load_shift_segments(db::Db& db, std::int64_t shift_id);

// Hours and minutes of a minute count (truncating), each at least two digits: 1500 is "25:00".
std::string minutes_text(std::int64_t minutes);

db::Result<bool> ensure_shift_exists(db::Db& db, std::int64_t shift_id);

}  // namespace attendance
