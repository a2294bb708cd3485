// A day board's counts of the whole day: how many rows are under each word and tag.
#pragma once

#include <cstdint>

#include "base/json.h"

namespace attendance {

struct DaySummary {
  std::uint64_t expected = 0, completed = 0, in_progress = 0, on_break = 0, needs_review = 0, unassigned = 0,
                unassigned_worked = 0, late = 0, early = 0, not_started = 0, rest = 0, rest_worked = 0,
                pending_corrections = 0, overtime_pending = 0, overtime_approved = 0, leave_pending = 0,
                leave_approved = 0, leave_conflict = 0;
};

// The board's "summary": members in the order the board has always written them, `on_break` as
// "break".
base::json::Value day_summary_json(const DaySummary& summary);

}  // namespace attendance
