// The figures of one day-board row that the month views read, as they read back from the row's
// text: a board handed over as records carries them beside each row, so a whole month of boards
// is read without writing each row out and parsing it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace attendance {

struct DayRowFigures {
  std::optional<std::uint32_t> user_no;  // missing (or past 32 bits) in the row: the row names nobody
  std::string name, status, day_type, leave_label, first, last;
  std::int64_t late_minutes = 0, early_minutes = 0, overtime_approved_minutes = 0, observed_minutes = 0;
  std::int64_t pending = 0;  // corrections, overtime and leave waiting for approval
  std::optional<std::int64_t> overlap_minutes;  // approved overtime over the observed punches
  double leave_approved_units = 0;
  bool operator==(const DayRowFigures&) const = default;
};

// A row value's figures; a member that is missing or of another type reads as empty or 0.
DayRowFigures day_row_figures(const base::json::Value& row);

// Leave units as the row's text writes them (two decimals) and reads them back.
double leave_units_as_written(double units);

}  // namespace attendance
