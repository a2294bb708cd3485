// The roster model's evaluated person-day as a record: what the roster engine finds for a person
// with a roster, or the simpler row of a person without one, with the board's leave figures. The
// board, the exception list, the close and the views read its fields; its members are named
// only where the row is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/roster/day_row_figures.h"
#include "attendance/shifts.h"
#include "base/json.h"

namespace attendance {

// One punch of the day, with the direction the row shows (empty in first/last mode).
struct RosterPunch {
  std::string date, time, source, direction;
};

struct RosterDayRecord {
  bool assigned = false;  // false: a person without a roster, whose row names fewer members
  std::string date;
  std::uint32_t user_no = 0;
  std::string name, day_type, day_kind, source;
  std::shared_ptr<const ShiftObject> shift;  // none without a shift or when its row is gone
  std::vector<std::string> schedule_warnings;
  std::string first, last;  // "HH:MM", empty without such a punch
  bool direction_mode = false;
  std::int64_t punch_count = 0, segments_expected = 0;
  bool segment_review = false;
  std::int64_t observed_minutes = 0, overtime_observed_minutes = 0, overtime_approved_minutes = 0;
  std::int64_t overtime_approved_observed_overlap_minutes = 0;
  std::int64_t pending_corrections = 0, overtime_pending = 0, overtime_approved = 0;
  std::uint64_t leave_pending = 0, leave_approved = 0;
  double leave_pending_units = 0, leave_approved_units = 0;  // written with two decimals
  std::string leave_label;
  std::string_view status;  // one of the status words
  std::optional<std::int64_t> late_minutes, early_minutes;  // none: not late (early), written null
  std::vector<RosterPunch> punches;
};

// The row as the board serves it, members in the row's own order.
base::json::Value roster_day_value(const RosterDayRecord& record);
std::string roster_day_json(const RosterDayRecord& record);

// The record's figures, the same as its text names them.
DayRowFigures roster_day_figures(const RosterDayRecord& record);

}  // namespace attendance
