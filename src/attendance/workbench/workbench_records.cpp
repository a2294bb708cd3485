/*
 * Turns parsed JSON into the workbench's records, writes arrangements and plans back as JSON, and
 * checks one day's arrangement. A reader first has record_members sort the value's members into
 * slots that follow a field table, then reads the slots in turn and stops at the first refusal, so
 * a half-filled record is not handed out. The readers look at shape and JSON type; they call
 * neither validate_day_edit nor parse_ymd, so day types, shift counts and date texts are still
 * unchecked when a record comes back.
 */
#include "attendance/workbench/workbench_records.h"

#include <algorithm>

#include "timezones/dates.h"
#include "base/strings.h"

namespace attendance {
namespace {

using base::json::Value;

constexpr std::size_t kMaxNoteChars = 100;
constexpr std::size_t kMaxDayShifts = 4;
constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2100;

// The order of the entries matters in these tables: the readers fetch slots by number, and the
// array form takes its elements in the same order. Moving an entry means renumbering the matching
// (*m)[i] and place(i).
constexpr std::array<JsonField, 3> kArrangementFields = {{{"day_type", true, true}, {"shifts"}, {"note"}}};
constexpr std::array<JsonField, 5> kPlanFields = {
    {{"name", true, true}, {"mode", true, true}, {"days", true, true}, {"cycle_start", true, true}, {"holiday_policy"}}};
constexpr std::array<JsonField, 3> kDayEditFields = {{{"user_no", true, true}, {"date", true, true}, {"arrangement", false, true}}};
constexpr std::array<JsonField, 3> kBatchFields = {{{"revision", true, true}, {"edits", true, true}, {"reason", true, true}}};
constexpr std::array<JsonField, 6> kAssignmentFields = {{{"user_nos", true, true},
                                                         {"plan_id", true, true},
                                                         {"from", true, true},
                                                         {"to", false, true},
                                                         {"revision", true, true},
                                                         {"reason", true, true}}};

// These texts repeat the element count of their table, so a field added above needs its count
// changed here too.
constexpr JsonRecord kArrangementRecord{"struct Arrangement with 3 elements", kArrangementFields};
constexpr JsonRecord kPlanRecord{"struct Plan with 5 elements", kPlanFields};
constexpr JsonRecord kDayEditRecord{"struct DayEdit with 3 elements", kDayEditFields};
constexpr JsonRecord kBatchRecord{"struct Batch with 3 elements", kBatchFields};
constexpr JsonRecord kAssignmentRecord{"struct Assignment with 6 elements", kAssignmentFields};

// Where member `i` of a record stands, in its object or its array form.
struct Places {
  // Borrowed, like the path and the field table: a Places may not outlive the value being read.
  const Value& v;
  std::string_view at;
  std::span<const JsonField> fields;
  // For the third field of an arrangement this names element 2 when the value is an array, and
  // member "note" when it is an object, so a refusal points at what the sender wrote.
  std::string operator()(std::size_t i) const {
    return v.kind == Value::Kind::Array ? json_element_at(at, i) : json_member_at(at, fields[i].name);
  }
};

// Reads one slot into `out`. A null slot is an absent member: it counts as success and `out` keeps
// its default. On failure the refusal goes to `error` and the result is false, which ends the
// caller's && chain, so the refusal reported is the first one in chain order.
template <class T, class F>
bool take(const Value* v, const std::string& at, T& out, base::Refusal& error, F&& read) {
  if (!v) return true;
  auto r = read(*v, at);
  if (!r) {
    error = std::move(r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

auto text_reader() {
  return [](const Value& v, const std::string& at) { return read_json_text(v, at); };
}

base::Outcome<std::vector<Arrangement>> read_arrangements(const Value& v, std::string_view at) {
  return read_json_list<Arrangement>(v, at, [](const Value& item, const std::string& where) {
    return parse_day_arrangement(item, where);
  });
}

}  // namespace

base::Outcome<Arrangement> parse_day_arrangement(const Value& v, std::string_view at) {
  // Yields one pointer per field of the table, null for an optional member that is absent.
  auto m = record_members(v, at, kArrangementRecord);
  if (!m) return std::unexpected(std::move(m.error()));
  const Places place{v, at, kArrangementFields};
  Arrangement a;
  base::Refusal error;
  // The && chain runs left to right, so a bad "day_type" is reported before a bad "note", whatever
  // their order in the JSON.
  const bool ok =
      take((*m)[0], place(0), a.day_type, error, text_reader()) &&
      take((*m)[1], place(1), a.shifts, error,
           [](const Value& list, const std::string& where) {
             return read_json_list<Shift>(list, where, [](const Value& item, const std::string& w) {
               return shift_from_json(item, w);
             });
           }) &&
      take((*m)[2], place(2), a.note, error, text_reader());
  if (!ok) return std::unexpected(std::move(error));
  return a;
}

base::Outcome<Plan> plan_from_json(const Value& v, std::string_view at) {
  auto m = record_members(v, at, kPlanRecord);
  if (!m) return std::unexpected(std::move(m.error()));
  const Places place{v, at, kPlanFields};
  Plan p;
  base::Refusal error;
  // A plan without "holiday_policy" keeps the default of Plan, "follow". Mode, number of days and
  // cycle start are taken as they come.
  const bool ok = take((*m)[0], place(0), p.name, error, text_reader()) &&
                  take((*m)[1], place(1), p.mode, error, text_reader()) &&
                  take((*m)[2], place(2), p.days, error, read_arrangements) &&
                  take((*m)[3], place(3), p.cycle_start, error, text_reader()) &&
                  take((*m)[4], place(4), p.holiday_policy, error, text_reader());
  if (!ok) return std::unexpected(std::move(error));
  return p;
}

base::Outcome<Plan> parse_plan(std::string_view text) {
  // Text that is not JSON is refused as invalid input with the parser's own message; from there on
  // the path starts empty, at the root.
  auto v = base::json::parse(text);
  if (!v) return base::refuse(base::RefusalKind::invalid_input, v.error());
  return plan_from_json(*v);
}

base::Outcome<DayEdit> day_edit_from_json(const Value& v, std::string_view at) {
  auto m = record_members(v, at, kDayEditRecord);
  if (!m) return std::unexpected(std::move(m.error()));
  const Places place{v, at, kDayEditFields};
  DayEdit e;
  base::Refusal error;
  const bool ok = take((*m)[0], place(0), e.user_no, error, read_json_u32) &&
                  take((*m)[1], place(1), e.date, error, text_reader());
  if (!ok) return std::unexpected(std::move(error));
  // Read outside the chain because null is allowed here: a missing and a null "arrangement" both
  // leave the optional empty, which sends the day back to the plan.
  if (const Value* a = (*m)[2]; a && !a->is_null()) {
    auto read = parse_day_arrangement(*a, place(2));
    if (!read) return std::unexpected(std::move(read.error()));
    e.arrangement = std::move(*read);
  }
  return e;
}

base::Outcome<Batch> batch_from_json(const Value& v) {
  auto m = record_members(v, {}, kBatchRecord);
  if (!m) return std::unexpected(std::move(m.error()));
  const Places place{v, {}, kBatchFields};
  Batch b;
  base::Refusal error;
  // The number of edits and repeated person-days are not looked at here; an empty list of edits is
  // read like a longer one.
  const bool ok =
      take((*m)[0], place(0), b.revision, error, read_json_i64) &&
      take((*m)[1], place(1), b.edits, error,
           [](const Value& list, const std::string& where) {
             return read_json_list<DayEdit>(list, where, [](const Value& item, const std::string& w) {
               return day_edit_from_json(item, w);
             });
           }) &&
      take((*m)[2], place(2), b.reason, error, text_reader());
  if (!ok) return std::unexpected(std::move(error));
  return b;
}

base::Outcome<Assignment> assignment_from_json(const Value& v) {
  auto m = record_members(v, {}, kAssignmentRecord);
  if (!m) return std::unexpected(std::move(m.error()));
  const Places place{v, {}, kAssignmentFields};
  Assignment a;
  base::Refusal error;
  // Slot 3, "to", is left out of the chain since it may be null. It is read last, so when both
  // "to" and "reason" have the wrong type, the refusal is about "reason".
  const bool ok =
      take((*m)[0], place(0), a.user_nos, error,
           [](const Value& list, const std::string& where) {
             return read_json_list<std::uint32_t>(list, where, read_json_u32);
           }) &&
      take((*m)[1], place(1), a.plan_id, error, read_json_i64) &&
      take((*m)[2], place(2), a.from, error, text_reader()) &&
      take((*m)[4], place(4), a.revision, error, read_json_i64) &&
      take((*m)[5], place(5), a.reason, error, text_reader());
  if (!ok) return std::unexpected(std::move(error));
  // Missing and null mean the same, an open-ended assignment. An empty string does not: it is
  // stored in `to` as text.
  if (const Value* to = (*m)[3]; to && !to->is_null()) {
    auto read = read_json_text(*to, place(3));
    if (!read) return std::unexpected(std::move(read.error()));
    a.to = std::move(*read);
  }
  return a;
}

// Members are written even when empty: a rest day without a note gives
// {"day_type":"rest","shifts":[],"note":""}. parse_day_arrangement can read the result back.
Value arrangement_json(const Arrangement& a) {
  base::json::Array shifts;
  shifts.reserve(a.shifts.size());
  for (const Shift& s : a.shifts) shifts.push_back(shift_record_json(s));
  return base::json::ordered({{"day_type", a.day_type}, {"shifts", std::move(shifts)}, {"note", a.note}});
}

std::string write_arrangement_payload(const Arrangement& a) { return base::json::dump(arrangement_json(a)); }

std::string write_plan_payload(const Plan& plan) {
  base::json::Array days;
  days.reserve(plan.days.size());
  // The order of the days has to be kept, since a day's position is its weekday or its place in
  // the cycle.
  for (const Arrangement& d : plan.days) days.push_back(arrangement_json(d));
  return base::json::dump(base::json::ordered({{"name", plan.name},
                                               {"mode", plan.mode},
                                               {"days", std::move(days)},
                                               {"cycle_start", plan.cycle_start},
                                               {"holiday_policy", plan.holiday_policy}}));
}

// The order of the checks carries weight: the overlap rule at the end calls front() and back() on
// the segments, which is defined only because validate_shift has already refused shifts without
// any.
base::Outcome<void> validate_day_edit(const Arrangement& a) {
  const auto refuse = [](std::string_view text) { return base::refuse(base::RefusalKind::invalid_input, text); };
  if (std::none_of(kDayTypes.begin(), kDayTypes.end(), [&](const DayTypeLabel& t) { return t.word == a.day_type; }))
    return refuse(kBadDayTypeText);
  if (base::char_count(a.note) > kMaxNoteChars) return refuse(kDayNoteTooLongText);
  const bool working = a.day_type == kDayWork || a.day_type == kDayAuto;
  // One refusal covers both directions: a "work" day with no shift or with five, and a "rest" day
  // that brings one.
  if (working ? (a.shifts.empty() || a.shifts.size() > kMaxDayShifts) : !a.shifts.empty())
    return refuse(kDayShiftCountText);
  for (const Shift& s : a.shifts)
    if (auto v = validate_shift(s); !v) return v;
  // Candidates of an "auto" day may overlap: only one of them is worked.
  if (a.day_type == kDayWork) {
    // Comparing neighbours is enough, because a valid shift ends after it starts. Flex extends the
    // earlier shift: one ending at 720 with flex 30 occupies the day up to 750, so a next shift
    // starting at 740 is refused and one at 750 passes. Shifts listed in the wrong order are
    // refused too.
    for (std::size_t i = 0; i + 1 < a.shifts.size(); ++i) {
      const std::int64_t end = a.shifts[i].segments.back().end + a.shifts[i].flex;
      if (a.shifts[i + 1].segments.front().start < end) return refuse(kDayShiftOverlapText);
    }
  }
  return {};
}

base::Outcome<base::Date> parse_ymd(std::string_view text) {
  // The base:: prefix is needed; without it the function would call itself.
  auto d = base::parse_ymd(text);
  if (!d) return base::refuse(base::RefusalKind::invalid_input, timezones::kBadDateText);
  const int year = static_cast<int>(d->year());
  // Formatting the date back and comparing refuses a text that parsed but is not in the canonical
  // form. Both limits are included, so 2000-01-01 and 2100-12-31 pass.
  if (base::format_date(*d) != text || year < kFirstYear || year > kLastYear)
    return base::refuse(base::RefusalKind::invalid_input, kDateYearRangeText);
  return *d;
}

}  // namespace attendance
