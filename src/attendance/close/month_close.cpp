/*
 * Freezes a finished month's attendance as one JSON document and stores it as a new version of the
 * month. The calls build on each other in order: `close_preconditions`, `evaluate_month_days`,
 * `close_row_refusal`, `build_close_snapshot`, `store_close_version`. The later ones do not check
 * that the earlier ones ran. Rows of both engines are reduced to the same `DayFacts`, from which
 * `frozen_row` derives the payroll minutes, with one `Derivation` sharing leave, acknowledgements
 * and looked-up persons across the month. `write_snapshot` streams the rows into the text and
 * refuses a document its reader would reject or one that holds a fractional number.
 */
#include "attendance/close/month_close.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "attendance/close/day_exceptions.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/day/day_record.h"
#include "attendance/day_values.h"
#include "attendance/leave/leave_balances.h"
#include "attendance/leave/leave_guards.h"
#include "timezones/dates.h"
#include "attendance/leave/leave_usage.h"
#include "attendance/shifts.h"
#include "auth/accounts.h"
#include "base/json_writer.h"
#include "base/parse.h"
#include "people/identity.h"
#include "platform/clock.h"
#include "base/utf8.h"

namespace attendance {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

// Corrections and overtime count by their work date, but leave counts by overlap: a request from
// 30 March to 2 April is pending for March and for April alike. {0} takes the identity predicate
// on alias x, which is why all three tables carry that alias.
constexpr std::string_view kPendingCountSql =
    "SELECT (SELECT COUNT(*) FROM attendance_corrections x WHERE x.work_date BETWEEN ?1 AND ?2 AND x.status='pending' "
    "AND {0})+(SELECT COUNT(*) FROM attendance_overtime_requests x WHERE x.work_date BETWEEN ?1 AND ?2 AND "
    "x.status='pending' AND {0})+(SELECT COUNT(*) FROM attendance_leave_requests x WHERE x.start_date<=?2 AND "
    "x.end_date>=?1 AND x.status='pending' AND {0})";
constexpr std::string_view kShiftIdsSql = "SELECT id FROM attendance_shifts ORDER BY id";
// The maximum runs over the month's versions of any status, so a reopened month goes on counting:
// after versions 1 and 2 comes 3, and a month without a row starts at 1.
constexpr std::string_view kNextVersionSql =
    "SELECT COALESCE(MAX(version),0)+1 FROM attendance_period_closes WHERE month=?1";
constexpr std::string_view kInsertCloseSql =
    "INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
    "VALUES(?1,?2,'closed',?3,?4,?5)";
// Changes that already carry a close keep it; only those still NULL are stamped.
constexpr std::string_view kStampChangesSql =
    "UPDATE attendance_period_changes SET incorporated_close_id=?1 WHERE month=?2 AND incorporated_close_id IS NULL "
    "AND id<=?3";
// `left_out_overtime` finds such notes by this ending alone, so a change to the wording of the
// note has to be made here as well, or the close would freeze those days.
constexpr std::string_view kOvertimeLeftOutSuffix = "時間無效，未計入";

// Minutes of a calendar day, for clock arithmetic. The `day_minutes` of the leave rules is another
// figure, the length of one leave day.
constexpr std::int64_t kDayMinutes = 1440;

// The snapshot is bound where it lies: it is tens of megabytes, inserted under the write lock.
base::Outcome<void> insert_close_row(db::Db& db, std::string_view month, std::int64_t version,
                                     const std::string& snapshot, const std::string& sha256,
                                     std::int64_t actor) {
  // The statement ends with this function, so the caller's `snapshot` outlives the text bound in
  // place. It must not change before the step has run.
  auto st = db.prepare(kInsertCloseSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month, version); !b) return db::refused(b.error());
  if (auto b = st->bind_text_in_place(3, snapshot); !b) return db::refused(b.error());
  if (auto b = st->bind(4, sha256); !b) return db::refused(b.error());
  if (auto b = st->bind(5, actor); !b) return db::refused(b.error());
  if (auto r = st->step(); !r) return db::refused(r.error());
  return {};
}

// Judged by the way the number is written and not by its value: 480.0 and 1e3 count as fractional,
// and so does a whole number that fits neither 64-bit type.
bool fractional(const Value& v) {
  if (v.text.find_first_of(".eE") != std::string::npos) return true;
  return !v.as_int64() && !v.as_uint64();
}

// Depth first, members in byte order; the path of a find is written on the way back only, since
// a snapshot holds millions of values and nearly always none of them is fractional.
bool fractional_below(const Value& value, std::string& tail) {
  switch (value.kind) {
    case Value::Kind::Number: return fractional(value);
    case Value::Kind::Array:
      for (std::size_t i = 0; i < value.array.size(); ++i)
        if (fractional_below(value.array[i], tail)) {
          // The path grows from its end: `.late_minutes` first, then `[3].late_minutes`, then
          // `.daily_rows[3].late_minutes`. As long as nothing is found, `tail` stays untouched.
          tail.insert(0, fmt::format("[{}]", i));
          return true;
        }
      return false;
    case Value::Kind::Object: {
      const auto found = [&](std::string_view k, const Value& m) {
        if (!fractional_below(m, tail)) return false;
        tail.insert(0, fmt::format(".{}", k));
        return true;
      };
      if (!value.in_order) {
        for (const auto& [k, m] : value.object)
          if (found(k, m)) return true;
        return false;
      }
      // Members kept in written order are sorted through pointers, without copying values, so that
      // the first find is the same one a keyed object would give.
      std::vector<std::pair<std::string_view, const Value*>> members;
      for (const auto& [k, m] : value.members) members.emplace_back(k, &m);
      std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
      for (const auto& [k, m] : members)
        if (found(k, *m)) return true;
      return false;
    }
    default: return false;
  }
}

// Whether the writer's text of a value reads back as that same value: every text is UTF-8, no
// object written in the order given names a member twice, every number is a JSON number, and
// the nesting stays well inside what the reader takes.
bool reads_back(const Value& v, int depth) {
  // `put` starts a row at depth 0 although it lies inside the document's object and its array.
  // Half the reader's limit leaves room for those outer levels.
  if (depth > base::json::kMaxDepth / 2) return false;
  switch (v.kind) {
    case Value::Kind::Null:
    case Value::Kind::Bool: return true;
    case Value::Kind::Number: return base::json::is_number_text(v.text);
    case Value::Kind::String: return base::is_valid_utf8(v.text);
    case Value::Kind::Array:
      for (const Value& e : v.array)
        if (!reads_back(e, depth + 1)) return false;
      return true;
    case Value::Kind::Object: {
      // An object keyed by name cannot hold a name twice, so only its texts and values need
      // checking.
      if (!v.in_order) {
        for (const auto& [k, m] : v.object)
          if (!base::is_valid_utf8(k) || !reads_back(m, depth + 1)) return false;
        return true;
      }
      std::vector<std::string_view> names;
      for (const auto& [k, m] : v.members) {
        if (!base::is_valid_utf8(k) || !reads_back(m, depth + 1)) return false;
        names.push_back(k);
      }
      // Sorting puts equal names side by side, where one pass over neighbours finds them.
      std::sort(names.begin(), names.end());
      return std::adjacent_find(names.begin(), names.end()) == names.end();
    }
  }
  return false;
}

// Minutes from one clock time to the next, over midnight when it is earlier, a full day when equal.
std::int64_t span(std::int64_t from, std::int64_t to) {
  // The remainder of a negative difference is negative in C++, hence the added day: from 22:00
  // (1320) to 06:00 (360) is -960, which becomes 480.
  const std::int64_t d = ((to - from) % kDayMinutes + kDayMinutes) % kDayMinutes;
  return d == 0 ? kDayMinutes : d;
}

// A missing text and one `clock_minutes` cannot read both come out as none.
std::optional<std::int64_t> clock_of(const std::optional<std::string>& text) {
  return text ? clock_minutes(*text) : std::nullopt;
}

// The minutes a shift schedules: its segments' when it lists any ("HH:MM-HH:MM"; others count
// nothing), else from its start to its end less its break.
std::int64_t shift_scheduled_minutes(const std::vector<std::string>& segments, const std::string& start_text,
                                     const std::string& end_text, const std::optional<std::string>& break_start,
                                     const std::optional<std::string>& break_end) {
  // Listed segments settle the result alone: "08:00-12:00" and "13:00-17:00" give 240 + 240 = 480.
  // Start, end and break are not consulted, even when no segment can be read and the total is 0.
  if (!segments.empty()) {
    std::int64_t total = 0;
    for (const std::string& s : segments) {
      const auto dash = s.find('-');
      if (dash == std::string::npos) continue;
      const auto a = clock_minutes(std::string_view(s).substr(0, dash));
      const auto b = clock_minutes(std::string_view(s).substr(dash + 1));
      if (a && b) total += span(*a, *b);
    }
    return total;
  }
  const auto start = clock_minutes(start_text), end = clock_minutes(end_text);
  if (!start || !end) return 0;
  std::int64_t brk = 0;
  // A break with equal ends counts 0 minutes here, where `span` would make it a full day and wipe
  // out the shift. For 09:00 to 18:00 with a break from 12:00 to 13:00 the result is 540 - 60 =
  // 480.
  if (const auto bs = clock_of(break_start), be = clock_of(break_end); bs && be)
    brk = ((*be - *bs) % kDayMinutes + kDayMinutes) % kDayMinutes;
  return std::max<std::int64_t>(0, span(*start, *end) - brk);
}

std::int64_t shift_scheduled_minutes(const RosterDayRecord& day) {
  if (!day.shift) return 0;
  const ShiftObject& s = *day.shift;
  return shift_scheduled_minutes(s.segments, s.start, s.end, s.break_start, s.break_end);
}

// No break is passed for this record, so a shift without segments counts in full from start to
// end.
std::int64_t shift_scheduled_minutes(const DayRecord& day) {
  if (!day.shift) return 0;
  return shift_scheduled_minutes(day.shift->segments, day.shift->start, day.shift->end, std::nullopt, std::nullopt);
}

std::optional<std::int64_t> int_member(const Value& row, std::string_view name) {
  const Value* v = row.find(name);
  return v ? v->as_int64() : std::nullopt;
}

using LeaveKey = std::pair<std::int64_t, std::string>;  // user position, work date
using LeaveMap = std::map<LeaveKey, std::map<std::string, std::int64_t>>;

// Adds up leave minutes by position, date and type, so `frozen_row` finds a day's leave with one
// lookup. Two annual requests of 120 and 60 minutes on one day give 180. Entries without a
// readable position, type or date are passed over, and a day without whole minutes adds 0.
LeaveMap leave_map_of(const Value& summary) {
  LeaveMap map;
  const Value* requests = summary.find("requests");
  if (!requests || requests->kind != Value::Kind::Array) return map;
  for (const Value& r : requests->array) {
    const Value* user = r.find("user_no");
    const Value* type = r.find("leave_type");
    const Value* days = r.find("days");
    const auto user_no = user ? user->as_uint64() : std::nullopt;
    if (!user_no || !type || !type->is_string() || !days || days->kind != Value::Kind::Array) continue;
    for (const Value& d : days->array) {
      const Value* date = d.find("work_date");
      if (!date || !date->is_string()) continue;
      map[{static_cast<std::int64_t>(*user_no), date->text}][type->text] += int_member(d, "minutes").value_or(0);
    }
  }
  return map;
}

// The leave of a frozen row in minutes: its units of a leave day, rounded.
Value frozen_leave_minutes(std::optional<double> units, std::int64_t day_minutes) {
  // With a leave day of 480 minutes, 0.5 units become 240; no units become 0. Rounding to whole
  // minutes keeps these members from tripping the fraction check of the document.
  return Value(static_cast<long long>(round_saturated(units.value_or(0) * static_cast<double>(day_minutes))));
}

// Shared by all rows of one snapshot. `leave` and `acks` are references, so what they refer to
// must live until the last row is written.
struct Derivation {
  db::Db& db;
  std::int64_t day_minutes;
  const LeaveMap& leave;
  const RangeAcks& acks;
  // Current person by position, filled on first use. A position nobody holds is remembered too, as
  // none, and is not looked up again.
  std::unordered_map<std::uint64_t, std::optional<std::int64_t>> identities;
};

// False only when the month's acknowledgements, read at once, hold none of the person's and the
// date lies in them: most rows then skip working out their exception flags.
bool may_have_acks(const RangeAcks& acks, std::int64_t person, std::string_view date) {
  // Dates compare as text. Outside the loaded range the acknowledgements say nothing about the
  // date, so the answer has to be the cautious one.
  if (date < acks.from || date > acks.to) return true;
  // Empty strings sort before all others, so this is the lowest key the person could have. If the
  // entry found there belongs to someone else, the person has none.
  const auto first = acks.acks.lower_bound(std::tuple{person, std::string(), std::string()});
  return first != acks.acks.end() && std::get<0>(first->first) == person;
}

// What a row is frozen from, read alike from either engine's record.
struct DayFacts {
  std::uint32_t user_no = 0;
  std::optional<std::int64_t> person_id;  // none: the person who holds the position now
  // Views, not copies: the facts must not outlive the record they were taken from.
  std::string_view date, status;
  bool workbench = false;
  // A workbench row's own minutes, none where it names none.
  std::optional<std::int64_t> scheduled_minutes, absent_minutes;
  std::int64_t shift_minutes = 0, expected_minutes = 0, observed_minutes = 0;
  std::optional<std::int64_t> late_minutes, early_minutes;
  std::optional<double> leave_pending_units, leave_approved_units;  // as the row writes them
};

DayFacts facts_of(const DayRecord& r) {
  DayFacts f;
  f.user_no = r.user_no;
  f.person_id = r.person_id;
  f.date = r.date;
  f.status = r.status;
  // This flag decides in `frozen_row` whether the row's own minutes are used or are worked out
  // from shift and leave.
  f.workbench = r.engine == kWorkbenchEngine;
  f.scheduled_minutes = r.scheduled_minutes;
  f.absent_minutes = r.absent_minutes;
  f.shift_minutes = shift_scheduled_minutes(r);
  f.expected_minutes = r.expected_minutes;
  f.observed_minutes = r.observed_minutes;
  f.late_minutes = r.late_minutes;
  f.early_minutes = r.early_minutes;
  f.leave_pending_units = r.leave_pending_units;
  f.leave_approved_units = r.leave_approved_units;
  return f;
}

// Leaves `person_id` empty and `workbench` false, so `frozen_row` looks up the position's current
// person and derives the scheduled, expected and absent minutes itself.
DayFacts facts_of(const RosterDayRecord& r) {
  DayFacts f;
  f.user_no = r.user_no;
  f.date = r.date;
  f.status = r.status;
  f.shift_minutes = shift_scheduled_minutes(r);
  f.observed_minutes = r.observed_minutes;
  if (r.assigned) {  // a row without a roster names no lateness
    f.late_minutes = r.late_minutes;
    f.early_minutes = r.early_minutes;
  }
  f.leave_pending_units = leave_units_as_written(r.leave_pending_units);
  f.leave_approved_units = leave_units_as_written(r.leave_approved_units);
  return f;
}

// The row as its engine writes it, members by name.
Value row_value(const DayRecord& r) { return day_record_value(r); }

// The roster row comes with its members in written order, but `frozen_row` edits through `object`.
// Without this move into a keyed object, its erasures and additions would miss the members.
Value row_value(const RosterDayRecord& r) {
  Value ordered = roster_day_value(r);
  Object members;
  for (auto& [name, v] : ordered.members) members.insert_or_assign(std::move(name), std::move(v));
  return Value(std::move(members));
}

// The day's row as the snapshot freezes it: the engine's row with its leave in minutes instead
// of units, the person it belongs to, the minutes payroll reads and the kinds acknowledged.
template <class Record>
base::Outcome<Value> frozen_row(Derivation& d, const Record& record) {
  const DayFacts day = facts_of(record);
  std::optional<std::int64_t> person = day.person_id;
  // The person named by the record wins over the present holder of the position, since a position
  // may have changed hands after the month.
  if (!person) {
    auto cached = d.identities.find(day.user_no);
    if (cached == d.identities.end()) {
      auto found = auth::find_current_person_id(d.db, day.user_no);
      if (!found) return db::refused(found.error());
      cached = d.identities.emplace(day.user_no, *found).first;
    }
    person = cached->second;
  }
  Array acked;
  // Without a person there is nobody to match acknowledgements to, and the row gets an empty list.
  if (person && may_have_acks(d.acks, *person, day.date)) {
    auto kinds = acknowledged_kinds(d.db, exception_day(record), *person, &d.acks);
    if (!kinds) return std::unexpected(kinds.error());
    for (std::string& k : *kinds) acked.push_back(Value(std::move(k)));
  }
  // A workbench row names its own minutes; a stored one without scheduled minutes counts its
  // expected ones, one without absent minutes counts by its status as a roster row does.
  const std::int64_t scheduled =
      day.workbench ? day.scheduled_minutes.value_or(day.expected_minutes) : day.shift_minutes;
  std::map<std::string, std::int64_t> by_type;
  if (auto it = d.leave.find({static_cast<std::int64_t>(day.user_no), std::string(day.date)}); it != d.leave.end())
    by_type = it->second;
  // Tests before reading because `[]` on a map would insert the missing type. A type without leave
  // counts 0.
  const auto type = [&](const char* t) { return by_type.contains(t) ? by_type[t] : 0; };
  // Only these six types lower the expected and absent minutes; leave of a type named otherwise
  // enters none of the sums below.
  const std::int64_t all_leave =
      type("annual") + type("official") + type("sick") + type("menstrual") + type("personal") + type("other");
  // A roster shift of 480 minutes with 120 of leave leaves 360 expected. Leave longer than the
  // shift gives 0, not a negative figure.
  const std::int64_t expected =
      day.workbench ? day.expected_minutes : std::max<std::int64_t>(0, scheduled - all_leave);
  std::int64_t absent = 0;
  if (const auto a = day.workbench ? day.absent_minutes : std::nullopt; a) {
    absent = std::max<std::int64_t>(0, *a);
  } else if ((day.status == "未打卡" || day.status == "部分請假") && scheduled > 0) {
    // Absence is what the leave does not cover: 480 scheduled with 180 of leave gives 300 on a
    // partial-leave day, and the whole 480 on a day without punches or leave.
    absent = std::max<std::int64_t>(0, scheduled - all_leave);
  }
  const std::int64_t late = std::max<std::int64_t>(0, day.late_minutes.value_or(0));
  const std::int64_t early = std::max<std::int64_t>(0, day.early_minutes.value_or(0));

  Value row = row_value(record);
  Object& m = row.object;
  // The units may be fractions such as 0.5, which the close refuses anywhere in the document. The
  // minutes set below take their place.
  for (const char* units : {"leave_pending_units", "leave_approved_units"}) m.erase(units);
  m["person_id"] = Value(person);
  m["leave_pending_minutes"] = frozen_leave_minutes(day.leave_pending_units, d.day_minutes);
  m["leave_approved_minutes"] = frozen_leave_minutes(day.leave_approved_units, d.day_minutes);
  m["scheduled_minutes"] = Value(static_cast<long long>(scheduled));
  m["is_scheduled_workday"] = Value(scheduled > 0);
  // Work beyond the expected minutes is cut off: 500 observed against 360 expected gives 360. A
  // day with nothing expected gives 0 even when there are punches.
  m["actual_worked_minutes"] =
      Value(static_cast<long long>(expected > 0 ? std::min(day.observed_minutes, expected) : 0));
  // Leave is split by how it is paid: annual and official in full, sick and menstrual at half,
  // personal not at all. The minutes themselves are not halved here.
  m["paid_unworked_full_minutes"] = Value(static_cast<long long>(type("annual") + type("official")));
  m["paid_unworked_half_minutes"] = Value(static_cast<long long>(type("sick") + type("menstrual")));
  m["unpaid_leave_minutes"] = Value(static_cast<long long>(type("personal")));
  m["other_leave_minutes"] = Value(static_cast<long long>(type("other")));
  m["late_minutes"] = Value(static_cast<long long>(late));
  m["early_minutes"] = Value(static_cast<long long>(early));
  m["absent_minutes"] = Value(static_cast<long long>(absent));
  m["exception_acked"] = Value(std::move(acked));
  return row;
}

bool left_out_overtime(const std::vector<std::string>& items) {
  return std::any_of(items.begin(), items.end(), [](const std::string& item) { return item.ends_with(kOvertimeLeftOutSuffix); });
}

// The refusal of a day the close may not freeze.
std::optional<std::string> day_refusal(std::string_view date, std::string_view status,
                                       std::initializer_list<const std::vector<std::string>*> notes) {
  // The unconfirmed shift is tested first, so a day with both troubles reports this one.
  if (status == kStatusShiftUnconfirmed) return fmt::format(kCloseShiftUnconfirmedFormat, date);
  for (const std::vector<std::string>* items : notes)
    if (left_out_overtime(*items)) return fmt::format(kCloseOvertimeUnreadFormat, date);
  return std::nullopt;
}

// This record can carry the overtime note in its flags or in its schedule warnings, so both lists
// are searched.
std::optional<std::string> day_refusal(const DayRecord& r) {
  return day_refusal(r.date, r.status, {&r.flags, &r.schedule_warnings});
}

std::optional<std::string> day_refusal(const RosterDayRecord& r) {
  return day_refusal(r.date, r.status, {&r.schedule_warnings});
}

}  // namespace

// The digest covers the exact bytes, so it has to be taken from the stored text itself and not
// from a text written again from parsed values.
crypto::Sha256Digest close_snapshot_digest(std::string_view text) { return crypto::sha256(text); }

// `write_snapshot` writes its rows with the same escape and member order, so a value reads the
// same whether it passes through here or through the writer.
std::string snapshot_json_text(const Value& value) {
  return base::json::dump(value, base::json::TextEscape::document, base::json::MemberOrder::byte_order);
}

// `path` is put before what was found, so a caller may search a part and still report the place in
// the whole. If `value` itself is the fractional number, `path` comes back unchanged.
std::optional<std::string> find_fractional_number_path(const Value& value, std::string_view path) {
  std::string tail;
  if (!fractional_below(value, tail)) return std::nullopt;
  return std::string(path) + tail;
}

base::Outcome<void> close_preconditions(db::Db& db, std::string_view month) {
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  const platform::LocalTime now = platform::local_now();
  // Text comparison gives the order of time because the year comes first and both parts are
  // zero-padded: "2024-09" is below "2024-10". Equality refuses the current month too.
  if (month >= fmt::format("{:04}-{:02}", now.year, now.month))
    return base::refuse(base::RefusalKind::conflict, kNotFinishedMonthText);
  // Formatted on the first call and kept for the life of the process; only the two dates vary
  // between calls.
  static const std::string pending_sql = fmt::format(kPendingCountSql, people::current_identity_predicate("x"));
  auto pending = db.query_int(pending_sql, base::format_date(range->first), base::format_date(range->last));
  if (!pending) return db::refused(pending.error());
  if (const std::int64_t n = pending->value_or(0); n > 0)
    return base::refuse(base::RefusalKind::conflict, fmt::format(kClosePendingFormat, n));
  return refuse_closed_month(db, month);
}

base::Outcome<void> refuse_closed_month(db::Db& db, std::string_view month) {
  // Any result other than zero means closed; no row and zero both mean open.
  auto closed = db.query_int(kMonthClosedSql, month);
  if (!closed) return db::refused(closed.error());
  if (closed->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kMonthAlreadyClosedText);
  return {};
}

// Adds one entry for each date, even if a day has no rows, so the entry at index 0 is the 1st and
// the one at index 30 the 31st. One failing day fails the whole month.
base::Outcome<MonthDayRows> evaluate_month_days(db::Db& db, std::string_view month) {
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  MonthDayRows days;
  for (auto d = std::chrono::sys_days{range->first}; d <= std::chrono::sys_days{range->last}; d += std::chrono::days{1}) {
    const base::Date day{d};
    if (!day.ok()) return base::refuse(base::RefusalKind::invalid_input, kMonthDayRangeText);
    auto rows = load_evaluated_days(db, base::format_date(day), "");
    if (!rows) return std::unexpected(rows.error());
    days.push_back(std::move(*rows));
  }
  return days;
}

// Days go in date order and rows in the order they were loaded, so the user is told of the
// earliest day first. Later ones show up only once that day is settled.
std::optional<std::string> close_row_refusal(const MonthDayRows& days) {
  for (const auto& rows : days)
    for (const EvaluatedDay& day : rows)
      if (auto refusal = std::visit([](const auto& record) { return day_refusal(record); }, day)) return refusal;
  return std::nullopt;
}

namespace {

// What the document says around its rows.
struct SnapshotFrame {
  timezones::MonthRange range;
  std::string cutoff;
  std::int64_t day_minutes = 0;
  // Each entry is JSON text already and is put in raw; writing it as a string member would quote
  // it.
  std::vector<std::string> shifts;
  std::string closed_at;
  Value leave;
};

base::Outcome<SnapshotFrame> snapshot_frame(db::Db& db, std::string_view month) {
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  auto cutoff = attendance_day_cutoff(db);
  if (!cutoff) return std::unexpected(cutoff.error());
  auto day_minutes = effective_leave_day_minutes(db);
  if (!day_minutes) return std::unexpected(day_minutes.error());
  SnapshotFrame frame{*range, *cutoff, *day_minutes, {}, {}, {}};
  auto ids = db.query_rows(kShiftIdsSql);
  if (!ids) return db::refused(ids.error());
  // Shifts are taken by ascending id, which fixes their order in the document.
  for (const db::Row& r : *ids) {
    auto shift = load_shift(db, r.at(0).i);
    if (!shift) return db::refused(shift.error());
    frame.shifts.push_back(std::move(*shift));
  }
  // Read once and kept in the frame, because `write_snapshot` writes the frame twice and the
  // checked copy must say what the stored one says.
  frame.closed_at = platform::local_rfc3339(platform::wall_now());
  auto leave = leave_usage_summary(db, month, *day_minutes);
  if (!leave) return std::unexpected(leave.error());
  frame.leave = std::move(*leave);
  return frame;
}

// The document of the frame and the rows `put_rows(put)` hands to `put` one by one, checked as
// its readers will read it.
template <class PutRows>
base::Outcome<std::string> write_snapshot(std::string_view month, const SnapshotFrame& f, PutRows&& put_rows) {
  // Made once, since the frame may be written a second time for the check.
  const std::string leave_text = snapshot_json_text(f.leave);
  // The document up to its rows, which the caller writes next and closes.
  const auto frame_into = [&](std::string& out) {
    base::json::Writer w(out, base::json::TextEscape::document);
    w.open_object()
        .member("schema", kCloseSnapshotSchema)
        .member("month", month)
        .open_object("range")
        .member("from", base::format_date(f.range.first))
        .member("to", base::format_date(f.range.last))
        .close_object()
        .member("closed_at", f.closed_at)
        .open_object("rules")
        .member("day_cutoff", f.cutoff)
        .member("leave_day_minutes", f.day_minutes)
        .member("record_mode", kCloseRecordMode)
        .open_array("shifts");
    for (const std::string& shift : f.shifts) w.json(shift);
    w.close_array().close_object().member_json("leave", leave_text).open_array("daily_rows");
    // The writer is handed back with the `daily_rows` array and the outer object still open. The
    // string given as `out` has to outlive it.
    return w;
  };
  // The rows are written straight into the document: the text is tens of megabytes and is not
  // copied again.
  std::string snapshot;
  base::json::Writer document = frame_into(snapshot);
  std::size_t index = 0;
  bool rows_read_back = true;
  std::optional<std::string> row_fraction;
  const auto put = [&](const Value& row) {
    document.value(row, base::json::MemberOrder::byte_order);
    // After the first row that fails, the others are no longer tested: one is enough to send the
    // whole text through the reader.
    rows_read_back = rows_read_back && reads_back(row, 0);
    // Only the first fraction is kept. With 7.5 late minutes in the third row the path is
    // `.daily_rows[2].late_minutes`.
    if (std::string tail; !row_fraction && fractional_below(row, tail))
      row_fraction = fmt::format(".daily_rows[{}]{}", index, tail);
    ++index;
  };
  if (auto s = put_rows(put); !s) return std::unexpected(s.error());
  // Closes the array and then the object that `frame_into` left open; before this the text is not
  // complete JSON.
  document.close_array().close_object();
  // The rows are read back from the values they were written from; only the frame around them
  // goes through the reader. Rows the reader might refuse send the whole text through it, so
  // that its refusal is the one given.
  std::optional<base::json::Value> frame;
  // The frame is written again around an empty row array, so parsing it costs little whatever the
  // number of rows. If it does not parse, `frame` stays empty and the whole text is read below.
  if (rows_read_back) {
    std::string frame_text;
    frame_into(frame_text).close_array().close_object();
    if (auto parsed = base::json::parse(frame_text)) frame = std::move(*parsed);
  }
  std::optional<std::string> fraction;
  if (frame) {
    // A fraction in a row goes before one in the frame. That is the order of a walk over the whole
    // document: `daily_rows` sorts before `leave`, `range` and `rules`, and ahead of it stands
    // only `closed_at`, a string.
    fraction = row_fraction ? row_fraction : find_fractional_number_path(*frame, "");
  } else {
    auto reread = base::json::parse(snapshot);
    if (!reread) return base::refuse(base::RefusalKind::stored_invalid, reread.error());
    fraction = find_fractional_number_path(*reread, "");
  }
  if (fraction) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kCloseFractionFormat, *fraction));
  return snapshot;
}

}  // namespace

base::Outcome<std::string> build_close_snapshot(db::Db& db, std::string_view month, const MonthDayRows& days) {
  auto frame = snapshot_frame(db, month);
  if (!frame) return std::unexpected(frame.error());
  const LeaveMap leave_map = leave_map_of(frame->leave);
  auto acks = load_range_acks(db, base::format_date(frame->range.first), base::format_date(frame->range.last));
  if (!acks) return std::unexpected(acks.error());
  // Holds references to `leave_map` and `*acks`, both locals that stay alive until
  // `write_snapshot` has returned.
  Derivation derivation{db, frame->day_minutes, leave_map, *acks, {}};
  return write_snapshot(month, *frame, [&](const auto& put) -> base::Outcome<void> {
    for (const auto& rows : days)
      for (const EvaluatedDay& day : rows) {
        // Each row is made, written and let go: a month of rows is never held as values at once.
        auto row = std::visit([&](const auto& record) { return frozen_row(derivation, record); }, day);
        if (!row) return std::unexpected(row.error());
        // `put` writes and checks the row at once and keeps no reference to it, so the row may end
        // with this pass of the loop.
        put(*row);
      }
    return {};
  });
}

base::Outcome<std::string> frozen_rows_snapshot(db::Db& db, std::string_view month,
                                                const std::vector<base::json::Value>& rows) {
  // The frame is read from the database as it is now: rules, shifts, leave and the closing time
  // are those of this call, while the rows stay as they were given.
  auto frame = snapshot_frame(db, month);
  if (!frame) return std::unexpected(frame.error());
  return write_snapshot(month, *frame, [&](const auto& put) -> base::Outcome<void> {
    for (const Value& row : rows) put(row);
    return {};
  });
}

base::Outcome<std::int64_t> store_close_version(db::Db& db, std::string_view month,
                                                const std::string& snapshot, const std::string& sha256,
                                                std::int64_t actor,
                                                std::optional<std::int64_t> last_change_id) {
  // No transaction is opened here. The version read, the insert and the stamp belong together, so
  // the caller has to hold the write lock across the whole call, or two closes could pick the same
  // number.
  auto version = db.query_int(kNextVersionSql, month);
  if (!version) return db::refused(version.error());
  if (auto r = insert_close_row(db, month, version->value_or(1), snapshot, sha256, actor); !r)
    return std::unexpected(r.error());
  // Must be read before any other insert on this connection, which would replace it. It is the
  // value the changes are stamped with.
  const std::int64_t id = db.last_insert_rowid();
  // With `last_change_id` 5, changes 6 and 7 stay unstamped and are left for a later version. With
  // none, the largest 64-bit id lets every open change of the month through.
  if (auto r = db.run(kStampChangesSql, id, month, last_change_id.value_or(std::numeric_limits<std::int64_t>::max()));
      !r)
    return db::refused(r.error());
  return id;
}

}  // namespace attendance
