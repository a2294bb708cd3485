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

// Leave units as the row's text writes them (two decimals) and reads them back.
double leave_units_as_written(double units);

// The figures of a day record of either engine, whose members carry the same names, with its
// approved leave units as its text writes them.
template <class Record>
DayRowFigures record_figures(const Record& r, double leave_approved_units) {
  DayRowFigures g;
  g.user_no = r.user_no;
  g.name = r.name;
  g.status = r.status;
  g.day_type = r.day_type;
  g.leave_label = r.leave_label;
  g.first = r.first;
  g.last = r.last;
  g.late_minutes = r.late_minutes.value_or(0);
  g.early_minutes = r.early_minutes.value_or(0);
  g.overtime_approved_minutes = r.overtime_approved_minutes;
  g.observed_minutes = r.observed_minutes;
  g.pending = r.pending_corrections + r.overtime_pending + static_cast<std::int64_t>(r.leave_pending);
  g.overlap_minutes = r.overtime_approved_observed_overlap_minutes;
  g.leave_approved_units = leave_approved_units;
  return g;
}

}  // namespace attendance
