// The workbench's evaluated person-day as a record: what the day engine finds, what the board
// adds (the leave figures), and what a month close adds to the rows it freezes. The boards, the
// views and the close read its fields; its members are named only where a row is written as an
// answer and where a stored row is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "attendance/workbench/workbench_records.h"
#include "attendance/workbench/workbench_shift.h"
#include "base/json.h"
#include "base/refusal.h"

namespace attendance {

// One punch the day lists, with whether a segment used it and why it was left out.
struct DayRecordPunch {
  std::string key, date, time, source, direction, device;
  bool used = false;
  std::optional<std::string> exclusion;
};

// One segment of an evaluated shift, paired with its punches.
struct DayRecordPair {
  std::string shift_name;
  std::int64_t segment = 0;
  Span expected;
  std::int64_t scheduled_minutes = 0, required_minutes = 0;
  std::optional<std::string> in_key, out_key;
  std::optional<std::int64_t> in_minute, out_minute;
  std::int64_t observed = 0, late = 0, early = 0;
  std::string status;
};

// The evaluated shifts as one: joined names, first start, last end and every segment's times.
struct DayRecordShift {
  std::string name, start, end;
  bool cross_midnight = false;
  std::vector<std::string> segments;  // "HH:MM-HH:MM"
  std::vector<Shift> rules;
};

struct DayRecord {
  std::string engine, date;
  std::uint32_t user_no = 0;
  std::int64_t person_id = 0;
  std::string name, day_type, day_kind, source;
  std::int64_t source_revision = 0;
  Arrangement arrangement;
  std::optional<DayRecordShift> shift;  // none when no shift is evaluated
  std::string status;
  std::vector<std::string> flags;
  std::string first, last;  // "HH:MM", empty without a punch
  std::int64_t observed_minutes = 0, expected_minutes = 0;
  // None in a stored row that names no such member: the close then works them out itself.
  std::optional<std::int64_t> scheduled_minutes, absent_minutes;
  std::optional<std::int64_t> late_minutes, early_minutes;  // none: not late (early), written null
  std::string record_mode;
  std::int64_t punch_count = 0;
  std::vector<DayRecordPunch> punches;
  std::vector<DayRecordPair> pairs;
  std::vector<std::int64_t> candidates;
  std::int64_t pending_corrections = 0;
  std::vector<std::string> schedule_warnings;
  bool segment_review = false, needs_review = false, data_incomplete = false;
  std::int64_t overtime_observed_minutes = 0, overtime_approved_minutes = 0;
  std::int64_t overtime_approved_observed_overlap_minutes = 0;
  std::int64_t overtime_pending = 0, overtime_approved = 0;
  std::uint64_t leave_pending = 0, leave_approved = 0;
  std::optional<double> leave_pending_units, leave_approved_units;  // none in a frozen row the board has not seen
  std::string leave_label;

  // Added by the month close to the rows it freezes.
  std::optional<std::int64_t> leave_pending_minutes, leave_approved_minutes;
  std::optional<bool> is_scheduled_workday;
  std::optional<std::int64_t> actual_worked_minutes, paid_unworked_full_minutes, paid_unworked_half_minutes,
      unpaid_leave_minutes, other_leave_minutes;
  std::optional<std::vector<std::string>> exception_acked;
  // Set when the row is served from a closed month: the close's version.
  std::optional<std::int64_t> close_version;
};

// The row as an answer writes it: members in name order.
base::json::Value day_record_value(const DayRecord& record);
std::string day_record_json(const DayRecord& record);

// A stored row read back: a member that is missing or of another type reads as empty or 0 (or
// stays unset where the record keeps it optional), so a row written by day_record_value reads
// back to what writes the same text. Fails only on a shift that does not read.
base::Outcome<DayRecord> day_record_from_json(const base::json::Value& row);

}  // namespace attendance
