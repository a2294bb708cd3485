/*
 * Turns an evaluated day record into the JSON row the board serves, and into the figures read from
 * that row. The assigned flag picks one of two layouts, which share the identity, schedule, counts
 * and punches but place some members differently. The JSON text is dumped from the same value the
 * structured form returns, so the two cannot differ. Nothing is computed about attendance here;
 * the record must already be complete.
 */
#include "attendance/roster/roster_record.h"

#include <utility>

namespace attendance {
namespace {

using base::json::Array;
using base::json::Members;
using base::json::Value;

Value texts_value(const std::vector<std::string>& items) { return Value(Array(items.begin(), items.end())); }

Value punches_value(const std::vector<RosterPunch>& punches) {
  Array out;
  out.reserve(punches.size());
  for (const RosterPunch& p : punches)
    out.push_back(base::json::ordered(
        {{"date", p.date}, {"time", p.time}, {"source", p.source}, {"direction", p.direction}}));
  return Value(std::move(out));
}

// Leave units as the row writes them, with two decimals.
Value units_value(double units) { return base::json::fixed(units, 2); }

std::string_view record_mode(const RosterDayRecord& r) { return r.direction_mode ? "direction" : "first_last"; }

// The day's minutes and its requests, waiting and granted, as both row kinds write them.
void put_counts(Members& m, const RosterDayRecord& r) {
  m.insert(m.end(), {{"observed_minutes", r.observed_minutes},
                     {"overtime_observed_minutes", r.overtime_observed_minutes},
                     {"overtime_approved_minutes", r.overtime_approved_minutes},
                     {"overtime_approved_observed_overlap_minutes", r.overtime_approved_observed_overlap_minutes},
                     {"pending_corrections", r.pending_corrections},
                     {"overtime_pending", r.overtime_pending},
                     {"overtime_approved", r.overtime_approved},
                     {"leave_pending", r.leave_pending},
                     {"leave_approved", r.leave_approved},
                     {"leave_pending_units", units_value(r.leave_pending_units)},
                     {"leave_approved_units", units_value(r.leave_approved_units)},
                     {"leave_label", r.leave_label},
                     {"status", r.status}});
}

}  // namespace

// Members are appended in the order they are served, so moving a statement changes the row. An
// assigned row has 30 members (4+1+5+4+13+2+1), which is what the reserve covers; an unassigned
// one has 25, without day_kind, the two segment members, late_minutes and early_minutes.
Value roster_day_value(const RosterDayRecord& r) {
  Members m;
  m.reserve(30);
  m.insert(m.end(), {{"date", r.date}, {"user_no", r.user_no}, {"name", r.name}, {"day_type", r.day_type}});
  if (r.assigned) m.emplace_back("day_kind", r.day_kind);
  m.insert(m.end(), {{"source", r.source},
                     {"shift", r.shift ? shift_object_value(*r.shift) : Value()},
                     {"schedule_warnings", texts_value(r.schedule_warnings)},
                     {"first", r.first},
                     {"last", r.last}});
  if (r.assigned) {
    m.insert(m.end(), {{"record_mode", record_mode(r)},
                       {"punch_count", r.punch_count},
                       {"segments_expected", r.segments_expected},
                       {"segment_review", r.segment_review}});
    put_counts(m, r);
    m.insert(m.end(), {{"late_minutes", r.late_minutes}, {"early_minutes", r.early_minutes}});
  } else {
    // Here punch_count comes before the shared counts and record_mode after them, unlike the
    // assigned layout, where both come before.
    m.emplace_back("punch_count", r.punch_count);
    put_counts(m, r);
    m.emplace_back("record_mode", record_mode(r));
  }
  m.emplace_back("punches", punches_value(r.punches));
  return base::json::ordered(std::move(m));
}

std::string roster_day_json(const RosterDayRecord& record) { return base::json::dump(roster_day_value(record)); }

DayRowFigures roster_day_figures(const RosterDayRecord& r) {
  // The row writes leave units with two decimals, so the approved units go through the as-written
  // conversion first; passing the raw double could make these figures disagree with the row's
  // text.
  return record_figures(r, leave_units_as_written(r.leave_approved_units));
}

}  // namespace attendance
