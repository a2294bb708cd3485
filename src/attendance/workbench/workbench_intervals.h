// Interval arithmetic on one work date's minute axis, shared by the shift-day kernel and the day
// evaluation: cutting intervals out of intervals, measuring the cover of a window, placing the
// day's approved leave on the axis, and the boundary minutes by which a punch is given to the
// nearest shift. Lists keep their order; nothing is sorted or merged unless said.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "attendance/workbench/workbench_shift.h"

namespace attendance {

// One approved leave piece of a person-day.
struct LeaveSlot {
  std::int64_t slot_start = 0;  // used by leave by the hour
  std::int64_t slot_end = 0;
  std::string duration_kind;  // "full_day", "half_day", anything else: by the hour
  std::string part;           // "pm": the second half of a half day
  bool operator==(const LeaveSlot&) const = default;
};

// Each cut applied in turn to every current piece; touching intervals do not overlap.
std::vector<Span> subtract_intervals(std::span<const Span> pieces, std::span<const Span> cuts);
// Minutes of `window` covered by the intervals (overlapping intervals count twice).
std::int64_t overlap_minutes(std::span<const Span> intervals, Span window);

// The day's leave on its axis, one or more intervals per slot in slot order. A half day follows
// the actual work time of the day's shifts (breaks and gaps skipped); hourly leave in the small
// hours moves to the night shift that started the evening before.
std::vector<Span> leave_intervals_for_day(std::span<const Shift> shifts, std::span<const LeaveSlot> slots);

// Each segment's start and end in order, the last end moved later by `flex`.
std::vector<std::int64_t> shift_boundaries(const Shift& shift);
// The same for a shift of another work date, `days` after the evaluated one (negative: before).
std::vector<std::int64_t> shift_boundaries_shifted(const Shift& shift, std::int64_t days);

}  // namespace attendance
