/*
 * Turns a DayRecord into JSON and back. On the way out, day_record_value builds one object from
 * small per-type helpers, and day_record_json dumps it as text. On the way in,
 * day_record_from_json reads the same member names through lenient helpers that replace a missing
 * or wrongly typed member with an empty, zero or unset value. The two directions share nothing but
 * the spelling of those names, so a name changed on one side raises no error: the field just comes
 * back as its default. Errors come only from parsing shifts.
 */
#include "attendance/day/day_record.h"

#include <utility>

namespace attendance {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

// Maps each item through `one` in order, so the array has as many elements as the vector and an
// empty vector gives an empty array, not a missing member.
template <class T, class F>
Value list_value(const std::vector<T>& items, F&& one) {
  Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(one(item));
  return Value(std::move(out));
}

Value texts_value(const std::vector<std::string>& items) {
  return list_value(items, [](const std::string& s) { return Value(s); });
}

// The shifts go through shift_to_json, and shifts_of reads them back with shift_from_json, so
// those two must stay inverses for an arrangement to survive the round trip.
Value arrangement_value(const Arrangement& a) {
  return Value(Object{{"day_type", Value(a.day_type)},
                      {"note", Value(a.note)},
                      {"shifts", list_value(a.shifts, shift_to_json)}});
}

// `rules` holds full Shift objects in the same form as an arrangement's shifts, while `segments`
// is plain text. The reader can therefore fail on the first but not on the second.
Value shift_value(const DayRecordShift& s) {
  return Value(Object{{"name", Value(s.name)},
                      {"start", Value(s.start)},
                      {"end", Value(s.end)},
                      {"cross_midnight", Value(s.cross_midnight)},
                      {"segments", texts_value(s.segments)},
                      {"rules", list_value(s.rules, shift_to_json)}});
}

Value punch_value(const DayRecordPunch& p) {
  return Value(Object{{"key", Value(p.key)},
                      {"date", Value(p.date)},
                      {"time", Value(p.time)},
                      {"source", Value(p.source)},
                      {"direction", Value(p.direction)},
                      {"device", Value(p.device)},
                      {"used", Value(p.used)},
                      {"exclusion", Value(p.exclusion)}});
}

// The reader takes `expected` apart by the member names "start" and "end", so span_to_json has to
// keep writing those two as whole numbers.
Value pair_value(const DayRecordPair& p) {
  return Value(Object{{"shift_name", Value(p.shift_name)},
                      {"segment", Value(p.segment)},
                      {"expected", span_to_json(p.expected)},
                      {"scheduled_minutes", Value(p.scheduled_minutes)},
                      {"required_minutes", Value(p.required_minutes)},
                      {"in_key", Value(p.in_key)},
                      {"out_key", Value(p.out_key)},
                      {"in_minute", Value(p.in_minute)},
                      {"out_minute", Value(p.out_minute)},
                      {"observed", Value(p.observed)},
                      {"late", Value(p.late)},
                      {"early", Value(p.early)},
                      {"status", Value(p.status)}});
}

// Units are doubles, so they go through base::json::shortest, whereas the minute counts are passed
// straight to Value.
Value units_value(double units) { return base::json::shortest(units); }

// The reader's side: lenient member reads.
std::string text_of(const Value& v, std::string_view name) {
  // A missing member, a member of another kind and a stored empty string all give the same empty
  // result. Use optional_text where that difference matters.
  const Value* m = v.find(name);
  return m && m->is_string() ? m->text : std::string();
}
// Keeps "not there" apart from "there but empty": a stored "" comes back as a set, empty string,
// while any member that is not a string gives nullopt.
std::optional<std::string> optional_text(const Value& v, std::string_view name) {
  const Value* m = v.find(name);
  return m && m->is_string() ? std::optional<std::string>(m->text) : std::nullopt;
}
// The kind is checked first, so a number written as text, such as "15", counts as absent and is
// not converted.
std::optional<std::int64_t> optional_int(const Value& v, std::string_view name) {
  const Value* m = v.find(name);
  return m && m->kind == Value::Kind::Number ? m->as_int64() : std::nullopt;
}
// Absence becomes 0 here, so this suits only fields where zero and unknown mean the same to the
// record. The others use optional_int.
std::int64_t int_of(const Value& v, std::string_view name) { return optional_int(v, name).value_or(0); }
// Reads unsigned counts. A number that as_uint64 cannot give falls back to 0 and is not wrapped
// into a large value.
std::uint64_t count_of(const Value& v, std::string_view name) {
  const Value* m = v.find(name);
  return m && m->kind == Value::Kind::Number ? m->as_uint64().value_or(0) : 0;
}
std::optional<double> optional_double(const Value& v, std::string_view name) {
  const Value* m = v.find(name);
  return m && m->kind == Value::Kind::Number ? m->as_double() : std::nullopt;
}
// Only a real JSON boolean counts; a 1 or a "true" leaves the result unset, which bool_of then
// turns into false.
std::optional<bool> optional_bool(const Value& v, std::string_view name) {
  const Value* m = v.find(name);
  return m && m->kind == Value::Kind::Bool ? std::optional<bool>(m->boolean) : std::nullopt;
}
bool bool_of(const Value& v, std::string_view name) { return optional_bool(v, name).value_or(false); }
// The pointer leads into `v` itself, so it is good only while `v` lives unchanged. Null means
// missing or not an array, which lets callers tell that from an empty array.
const Array* array_of(const Value& v, std::string_view name) {
  const Value* m = v.find(name);
  return m && m->kind == Value::Kind::Array ? &m->array : nullptr;
}
std::vector<std::string> texts_of(const Value& v, std::string_view name) {
  std::vector<std::string> out;
  // Elements that are not strings are dropped without a trace, so the result can be shorter than
  // the stored array: ["a", 3, "b"] gives two texts.
  if (const Array* items = array_of(v, name))
    for (const Value& item : *items)
      if (item.is_string()) out.push_back(item.text);
  return out;
}

// The one helper here that can fail. A missing or non-array member still gives an empty list, but
// the first element that shift_from_json refuses ends the read with its error and discards the
// shifts already parsed.
base::Outcome<std::vector<Shift>> shifts_of(const Value& v, std::string_view name) {
  std::vector<Shift> out;
  if (const Array* items = array_of(v, name))
    for (const Value& item : *items) {
      // The member name is passed along with the item, so a bad entry under "shifts" and one under
      // "rules" are parsed with different names.
      auto shift = shift_from_json(item, name);
      if (!shift) return std::unexpected(std::move(shift.error()));
      out.push_back(std::move(*shift));
    }
  return out;
}

}  // namespace

// Members in the list below are written for every record, even when their optional is unset; a
// record without a shift gets a default Value there. The members added after the list appear only
// when set, so consumers must expect those keys to be missing.
Value day_record_value(const DayRecord& r) {
  Object o{
      {"engine", Value(r.engine)},
      {"date", Value(r.date)},
      {"user_no", Value(r.user_no)},
      {"person_id", Value(r.person_id)},
      {"name", Value(r.name)},
      {"day_type", Value(r.day_type)},
      {"day_kind", Value(r.day_kind)},
      {"source", Value(r.source)},
      {"source_revision", Value(r.source_revision)},
      {"arrangement", arrangement_value(r.arrangement)},
      {"shift", r.shift ? shift_value(*r.shift) : Value()},
      {"status", Value(r.status)},
      {"flags", texts_value(r.flags)},
      {"first", Value(r.first)},
      {"last", Value(r.last)},
      {"observed_minutes", Value(r.observed_minutes)},
      {"expected_minutes", Value(r.expected_minutes)},
      {"scheduled_minutes", Value(r.scheduled_minutes)},
      {"absent_minutes", Value(r.absent_minutes)},
      {"late_minutes", Value(r.late_minutes)},
      {"early_minutes", Value(r.early_minutes)},
      {"record_mode", Value(r.record_mode)},
      {"punch_count", Value(r.punch_count)},
      {"punches", list_value(r.punches, punch_value)},
      {"pairs", list_value(r.pairs, pair_value)},
      {"candidates", list_value(r.candidates, [](std::int64_t c) { return Value(c); })},
      {"pending_corrections", Value(r.pending_corrections)},
      {"schedule_warnings", texts_value(r.schedule_warnings)},
      {"segment_review", Value(r.segment_review)},
      {"needs_review", Value(r.needs_review)},
      {"data_incomplete", Value(r.data_incomplete)},
      {"overtime_observed_minutes", Value(r.overtime_observed_minutes)},
      {"overtime_approved_minutes", Value(r.overtime_approved_minutes)},
      {"overtime_approved_observed_overlap_minutes", Value(r.overtime_approved_observed_overlap_minutes)},
      {"overtime_pending", Value(r.overtime_pending)},
      {"overtime_approved", Value(r.overtime_approved)},
      {"leave_pending", Value(r.leave_pending)},
      {"leave_approved", Value(r.leave_approved)},
      {"leave_label", Value(r.leave_label)},
  };
  // Captures `o` by reference, so every use has to come before `o` is moved into the result.
  const auto put = [&o](const char* name, Value v) { o.emplace(name, std::move(v)); };
  // These conditions test whether the optional is set, not what it holds. Leave units of 0 are
  // still written, and so is an is_scheduled_workday of false further down.
  if (r.leave_pending_units) put("leave_pending_units", units_value(*r.leave_pending_units));
  if (r.leave_approved_units) put("leave_approved_units", units_value(*r.leave_approved_units));
  if (r.leave_pending_minutes) put("leave_pending_minutes", Value(*r.leave_pending_minutes));
  if (r.leave_approved_minutes) put("leave_approved_minutes", Value(*r.leave_approved_minutes));
  if (r.is_scheduled_workday) put("is_scheduled_workday", Value(*r.is_scheduled_workday));
  if (r.actual_worked_minutes) put("actual_worked_minutes", Value(*r.actual_worked_minutes));
  if (r.paid_unworked_full_minutes) put("paid_unworked_full_minutes", Value(*r.paid_unworked_full_minutes));
  if (r.paid_unworked_half_minutes) put("paid_unworked_half_minutes", Value(*r.paid_unworked_half_minutes));
  if (r.unpaid_leave_minutes) put("unpaid_leave_minutes", Value(*r.unpaid_leave_minutes));
  if (r.other_leave_minutes) put("other_leave_minutes", Value(*r.other_leave_minutes));
  // An empty list that is set is still written as [], which the reader keeps distinct from no list
  // at all.
  if (r.exception_acked) put("exception_acked", texts_value(*r.exception_acked));
  // `frozen` is derived from the presence of close_version and is never written as false. The
  // reader ignores it and restores only the version, so writing the record again brings both
  // members back.
  if (r.close_version) {
    put("frozen", Value(true));
    put("close_version", Value(*r.close_version));
  }
  return Value(std::move(o));
}

std::string day_record_json(const DayRecord& record) { return base::json::dump(day_record_value(record)); }

// Reads leniently apart from the shifts: a sparse object still gives a record, with defaults for
// whatever is absent. A failure in either shift list returns the error and no partial record.
base::Outcome<DayRecord> day_record_from_json(const Value& v) {
  DayRecord r;
  r.engine = text_of(v, "engine");
  r.date = text_of(v, "date");
  // The bound is checked before narrowing to 32 bits. Without it 4294967297 would be cut to 1 and
  // name a different person; with it, user_no keeps its initial value. A missing number reads as
  // 0.
  if (const auto n = count_of(v, "user_no"); n <= 0xFFFFFFFFull) r.user_no = static_cast<std::uint32_t>(n);
  r.person_id = int_of(v, "person_id");
  r.name = text_of(v, "name");
  r.day_type = text_of(v, "day_type");
  r.day_kind = text_of(v, "day_kind");
  r.source = text_of(v, "source");
  r.source_revision = int_of(v, "source_revision");
  // If the member is missing or not an object, the arrangement stays as DayRecord initialises it,
  // and that is not an error.
  if (const Value* a = v.find("arrangement"); a && a->is_object()) {
    r.arrangement.day_type = text_of(*a, "day_type");
    r.arrangement.note = text_of(*a, "note");
    auto shifts = shifts_of(*a, "shifts");
    if (!shifts) return std::unexpected(std::move(shifts.error()));
    r.arrangement.shifts = std::move(*shifts);
  }
  // The object check also covers the empty value written for a record with no shift, which leaves
  // r.shift unset.
  if (const Value* s = v.find("shift"); s && s->is_object()) {
    // The values are matched to DayRecordShift's members by position, so reordering that struct
    // would swap texts without a compile error. Rules start empty because parsing them can fail,
    // and are filled in below.
    DayRecordShift shift{text_of(*s, "name"), text_of(*s, "start"), text_of(*s, "end"),
                         bool_of(*s, "cross_midnight"), texts_of(*s, "segments"), {}};
    auto rules = shifts_of(*s, "rules");
    if (!rules) return std::unexpected(std::move(rules.error()));
    shift.rules = std::move(*rules);
    r.shift = std::move(shift);
  }
  r.status = text_of(v, "status");
  r.flags = texts_of(v, "flags");
  r.first = text_of(v, "first");
  r.last = text_of(v, "last");
  r.observed_minutes = int_of(v, "observed_minutes");
  r.expected_minutes = int_of(v, "expected_minutes");
  // From here to early_minutes, absence is kept as unset, unlike the observed and expected minutes
  // above, where a missing member becomes 0.
  r.scheduled_minutes = optional_int(v, "scheduled_minutes");
  r.absent_minutes = optional_int(v, "absent_minutes");
  r.late_minutes = optional_int(v, "late_minutes");
  r.early_minutes = optional_int(v, "early_minutes");
  r.record_mode = text_of(v, "record_mode");
  // Taken as stored and not recounted from `punches`, so the two agree only if the writer's record
  // had them agree.
  r.punch_count = int_of(v, "punch_count");
  // Each array element adds a punch, even one with members missing, so positions match the stored
  // list. These initialisers are positional too and must follow the order of DayRecordPunch.
  if (const Array* punches = array_of(v, "punches"))
    for (const Value& p : *punches)
      r.punches.push_back(DayRecordPunch{text_of(p, "key"), text_of(p, "date"), text_of(p, "time"),
                                         text_of(p, "source"), text_of(p, "direction"), text_of(p, "device"),
                                         bool_of(p, "used"), optional_text(p, "exclusion")});
  if (const Array* pairs = array_of(v, "pairs"))
    for (const Value& p : *pairs) {
      DayRecordPair pair;
      pair.shift_name = text_of(p, "shift_name");
      pair.segment = int_of(p, "segment");
      // Without this member the span keeps its initial value; with it, a missing start or end
      // reads as 0.
      if (const Value* e = p.find("expected"))
        pair.expected = Span{int_of(*e, "start"), int_of(*e, "end")};
      pair.scheduled_minutes = int_of(p, "scheduled_minutes");
      pair.required_minutes = int_of(p, "required_minutes");
      // Keys and minutes stay optional so that a pair lacking its in or out punch is not read back
      // as one at minute 0.
      pair.in_key = optional_text(p, "in_key");
      pair.out_key = optional_text(p, "out_key");
      pair.in_minute = optional_int(p, "in_minute");
      pair.out_minute = optional_int(p, "out_minute");
      pair.observed = int_of(p, "observed");
      pair.late = int_of(p, "late");
      pair.early = int_of(p, "early");
      pair.status = text_of(p, "status");
      r.pairs.push_back(std::move(pair));
    }
  // Entries that give no 64-bit integer are skipped, so the list may come back shorter than it was
  // stored.
  if (const Array* candidates = array_of(v, "candidates"))
    for (const Value& c : *candidates)
      if (auto n = c.as_int64()) r.candidates.push_back(*n);
  r.pending_corrections = int_of(v, "pending_corrections");
  r.schedule_warnings = texts_of(v, "schedule_warnings");
  r.segment_review = bool_of(v, "segment_review");
  r.needs_review = bool_of(v, "needs_review");
  r.data_incomplete = bool_of(v, "data_incomplete");
  r.overtime_observed_minutes = int_of(v, "overtime_observed_minutes");
  r.overtime_approved_minutes = int_of(v, "overtime_approved_minutes");
  r.overtime_approved_observed_overlap_minutes = int_of(v, "overtime_approved_observed_overlap_minutes");
  r.overtime_pending = int_of(v, "overtime_pending");
  r.overtime_approved = int_of(v, "overtime_approved");
  r.leave_pending = count_of(v, "leave_pending");
  r.leave_approved = count_of(v, "leave_approved");
  r.leave_pending_units = optional_double(v, "leave_pending_units");
  r.leave_approved_units = optional_double(v, "leave_approved_units");
  r.leave_label = text_of(v, "leave_label");
  r.leave_pending_minutes = optional_int(v, "leave_pending_minutes");
  r.leave_approved_minutes = optional_int(v, "leave_approved_minutes");
  r.is_scheduled_workday = optional_bool(v, "is_scheduled_workday");
  r.actual_worked_minutes = optional_int(v, "actual_worked_minutes");
  r.paid_unworked_full_minutes = optional_int(v, "paid_unworked_full_minutes");
  r.paid_unworked_half_minutes = optional_int(v, "paid_unworked_half_minutes");
  r.unpaid_leave_minutes = optional_int(v, "unpaid_leave_minutes");
  r.other_leave_minutes = optional_int(v, "other_leave_minutes");
  // texts_of alone would give an empty list for a missing member. Checking for the array first
  // keeps an absent list unset and a stored [] set but empty.
  if (array_of(v, "exception_acked")) r.exception_acked = texts_of(v, "exception_acked");
  r.close_version = optional_int(v, "close_version");
  return r;
}

}  // namespace attendance
