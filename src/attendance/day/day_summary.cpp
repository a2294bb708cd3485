/*
 * Turns a day's counts into the board's JSON object, copying each one as it stands, with no adding
 * up or cross-checking between them.
 */
#include "attendance/day/day_summary.h"

namespace attendance {

base::json::Value day_summary_json(const DaySummary& s) {
  // The list is written by hand, so a count added to DaySummary reaches the answer only once it is
  // named here too. A count of 0 is still passed on as a member, not left out. The key "break"
  // differs from its field because `break` is a C++ keyword.
  return base::json::ordered({
      {"expected", s.expected},
      {"completed", s.completed},
      {"in_progress", s.in_progress},
      {"break", s.on_break},
      {"needs_review", s.needs_review},
      {"unassigned", s.unassigned},
      {"unassigned_worked", s.unassigned_worked},
      {"late", s.late},
      {"early", s.early},
      {"not_started", s.not_started},
      {"rest", s.rest},
      {"rest_worked", s.rest_worked},
      {"pending_corrections", s.pending_corrections},
      {"overtime_pending", s.overtime_pending},
      {"overtime_approved", s.overtime_approved},
      {"leave_pending", s.leave_pending},
      {"leave_approved", s.leave_approved},
      {"leave_conflict", s.leave_conflict},
  });
}

}  // namespace attendance
