/*
 * Finds the plan version assigned to a person on a date, picks the plan's day for that date and
 * lays the calendar entry over it. resolve_planned_day drives this: the stored payload goes
 * through cached_plan, which parses and validates it once per thread while it stays cached, then
 * an index is taken from the weekday or the rotation cycle. calendar_entry and apply_calendar then
 * change a copy of that day. The index arithmetic relies on the day counts that validate_plan
 * enforces, so no plan may reach it unvalidated.
 */
#include "attendance/workbench/workbench_plan.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"

namespace attendance {
namespace {

constexpr std::size_t kMaxPlanNameChars = 40;
constexpr std::size_t kMaxCycleDays = 62;
constexpr std::size_t kWeekDays = 7;
// Together with the payload limit below this bounds the key text held by each thread: 32 entries
// of at most 131072 bytes make 4 MiB.
constexpr std::size_t kPlanCacheEntries = 32;
constexpr std::size_t kMaxCachedPayloadBytes = 131072;

// Where several assignments cover the date, the one that starts latest wins; an assignment without
// an end stays open.
constexpr std::string_view kAssignedPlanSql =
    "SELECT v.id,v.payload FROM attendance_wb_assignments a JOIN attendance_wb_versions v ON v.id=a.plan_id WHERE "
    "a.person_id=?1 AND a.starts_on<=?2 AND (a.ends_on IS NULL OR a.ends_on>=?2) ORDER BY a.starts_on DESC LIMIT 1";
// calendar_entry reads these columns by position, so their order must match its r[0], r[1] and
// r[2].
constexpr std::string_view kCompanyDateSql = "SELECT kind,shift_id,name FROM attendance_calendar WHERE date=?1";
constexpr std::string_view kNationalHolidaySql = "SELECT name FROM holiday_dates WHERE date=?1";

constexpr std::string_view kNationalHolidayName = "國定假日";
constexpr std::string_view kRegularOffHolidayNote = "例假適逢國定假日：{}";
constexpr std::string_view kHolidayFollowNote = "國定假日照原排班：{}";
constexpr std::string_view kMakeUpNamedNote = "補班：{}";
constexpr std::string_view kMakeUpNote = "補行上班日";
constexpr std::string_view kRotationLabel = "週期輪班";
constexpr std::string_view kSmartLabel = "萬能班表";
constexpr std::string_view kWeekLabel = "一般班表";
constexpr std::string_view kPlanSourceText = "{} · {}";

// Validated plans by their exact payload text, per thread: an entry can never go stale. A plan is
// shared, not copied, with each day it resolves.
thread_local std::vector<std::pair<std::string, std::shared_ptr<const Plan>>> plan_cache;

// Only plans that parse and validate are stored, so a broken payload is parsed and refused again
// on each call. Callers get shared ownership, which keeps their plan alive when the cache is
// cleared.
base::Outcome<std::shared_ptr<const Plan>> cached_plan(const std::string& payload) {
  for (const auto& [key, plan] : plan_cache)
    if (key == payload) return plan;
  auto parsed = parse_plan(payload);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (auto valid = validate_plan(*parsed); !valid) return std::unexpected(std::move(valid.error()));
  auto plan = std::make_shared<const Plan>(std::move(*parsed));
  // An oversized payload is still returned, just not kept. A full cache is emptied as a whole: the
  // 33rd distinct payload clears the 32 before it and becomes the only entry.
  if (payload.size() <= kMaxCachedPayloadBytes) {
    if (plan_cache.size() >= kPlanCacheEntries) plan_cache.clear();
    plan_cache.emplace_back(payload, plan);
  }
  return plan;
}

bool is_blank(std::string_view text) { return base::trim_space(text).empty(); }

// Negative when `to` lies before `from`, which the cycle index has to allow for.
std::int64_t days_between(base::Date from, base::Date to) {
  return (std::chrono::sys_days{to} - std::chrono::sys_days{from}).count();
}

struct CalendarEntry {
  std::string kind;
  std::optional<std::int64_t> shift_id;
  std::string name;
};

// A company row ends the search whatever its kind, so a company "workday" also hides a national
// holiday on the same date. None means neither table has the date and the plan's day stands.
db::Result<std::optional<CalendarEntry>> calendar_entry(db::Db& db, const std::string& day) {
  const auto type_error = [] { return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, "calendar"}); };
  auto company = db.query_rows_cached(kCompanyDateSql, day);
  if (!company) return std::unexpected(company.error());
  if (!company->empty()) {
    const db::Row& r = company->front();
    // Column types are checked before use because SQLite does not tie a column to one type; only
    // the shift id may be null.
    if (r[0].type != db::Value::Type::Text || r[2].type != db::Value::Type::Text ||
        !(r[1].is_null() || r[1].type == db::Value::Type::Integer))
      return type_error();
    return CalendarEntry{r[0].s, r[1].is_null() ? std::nullopt : std::optional<std::int64_t>(r[1].i), r[2].s};
  }
  auto national = db.query_rows_cached(kNationalHolidaySql, day);
  if (!national) return std::unexpected(national.error());
  if (national->empty()) return std::optional<CalendarEntry>{};
  const db::Row& r = national->front();
  if (r[0].type != db::Value::Type::Text) return type_error();
  return CalendarEntry{std::string(kDayHoliday), std::nullopt, is_blank(r[0].s) ? std::string(kNationalHolidayName) : r[0].s};
}

// A day of type kDayHoliday is not counted, so a make-up workday does not replace it.
bool is_day_off(std::string_view day_type) {
  return day_type == kDayRest || day_type == kDayRestDay || day_type == kDayRegularOff;
}

// The calendar entry of the date applied to the plan's day.
base::Outcome<void> apply_calendar(db::Db& db, const Plan& plan, const CalendarEntry& entry,
                                   Arrangement& day) {
  // A company rest day replaces the planned day whatever the plan's mode or holiday policy. An
  // entry of a kind not tested in this chain leaves the day as planned.
  if (entry.kind == "rest") {
    day = Arrangement{std::string(kDayRestDay), {}, entry.name};
  } else if (entry.kind == "holiday") {
    // A regular day off keeps its type when a holiday falls on it, even under the policy that
    // turns holidays into rest; only the note records the coincidence, and only if the holiday has
    // a name.
    if (day.day_type == kDayRegularOff) {
      if (!is_blank(entry.name)) day.note = fmt::format(kRegularOffHolidayNote, entry.name);
    } else if (plan.holiday_policy == kHolidaysRest) {
      day = Arrangement{std::string(kDayHoliday), {}, entry.name};
    } else {
      // The planned type and shifts stay; the holiday only overwrites the note.
      day.note = fmt::format(kHolidayFollowNote, entry.name);
    }
  } else if (entry.kind == "workday") {
    // Make-up work applies only to a fixed week and only where the plan has a day off; an already
    // working day keeps its own shifts.
    if (plan.mode != kPlanFixed || !is_day_off(day.day_type)) return {};
    // The shifts are borrowed from the first day in week order that is work or auto and has
    // shifts. If Monday is off and Tuesday works, a make-up Saturday gets Tuesday's shifts. A week
    // without such a day leaves the date off.
    auto worked = std::find_if(plan.days.begin(), plan.days.end(), [](const Arrangement& a) {
      return (a.day_type == kDayWork || a.day_type == kDayAuto) && !a.shifts.empty();
    });
    if (worked == plan.days.end()) return {};
    day.day_type = worked->day_type;
    day.shifts = worked->shifts;
    day.note = is_blank(entry.name) ? std::string(kMakeUpNote) : fmt::format(kMakeUpNamedNote, entry.name);
  } else if (entry.kind == "shift") {
    if (!entry.shift_id) return base::refuse(base::RefusalKind::not_found, kCalendarShiftMissingText);
    auto shift = load_legacy_shift(db, *entry.shift_id);
    if (!shift) return std::unexpected(std::move(shift.error()));
    // The catalogue shift becomes the day's only shift and the day counts as work, even if the
    // plan had it off.
    day = Arrangement{std::string(kDayWork), {std::move(*shift)}, entry.name};
  }
  return {};
}

}  // namespace

// resolve_planned_day depends on these bounds: a rotation has at least one day, so the modulo
// never divides by zero, and the other modes have exactly seven, so a weekday index always hits an
// entry.
base::Outcome<void> validate_plan(const Plan& plan) {
  const auto refuse = [](std::string_view text) { return base::refuse(base::RefusalKind::invalid_input, text); };
  // The limit is on characters as char_count gives them, not on the string's size in bytes.
  if (is_blank(plan.name) || base::char_count(plan.name) > kMaxPlanNameChars) return refuse(kPlanNameText);
  if (plan.mode != kPlanFixed && plan.mode != kPlanRotation && plan.mode != kPlanSmart) return refuse(kPlanModeText);
  if (plan.holiday_policy != kHolidaysRest && plan.holiday_policy != kHolidaysFollow)
    return refuse(kPlanHolidayPolicyText);
  if (plan.mode == kPlanRotation) {
    // cycle_start is checked for rotations only; in the other modes its content is ignored.
    if (auto start = parse_ymd(plan.cycle_start); !start) return std::unexpected(std::move(start.error()));
    if (plan.days.empty() || plan.days.size() > kMaxCycleDays) return refuse(kPlanCycleLengthText);
  } else if (plan.days.size() != kWeekDays) {
    return refuse(kPlanWeekText);
  }
  for (const Arrangement& day : plan.days)
    if (auto valid = validate_day_edit(day); !valid) return valid;
  return {};
}

base::Outcome<std::optional<WorkbenchDay>> resolve_planned_day(db::Db& db, std::int64_t person_id, base::Date date) {
  const std::string day_text = base::format_date(date);
  auto rows = db.query_rows_cached(kAssignedPlanSql, person_id, day_text);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return std::optional<WorkbenchDay>{};
  const db::Row& row = rows->front();
  if (row[0].type != db::Value::Type::Integer || row[1].type != db::Value::Type::Text)
    return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "payload"});
  const std::int64_t version = row[0].i;

  auto cached = cached_plan(row[1].s);
  if (!cached) return std::unexpected(std::move(cached.error()));
  const std::shared_ptr<const Plan>& plan = *cached;

  std::size_t index = 0;
  if (plan->mode == kPlanRotation) {
    const auto start = parse_ymd(plan->cycle_start);  // validated with the plan
    const auto n = static_cast<std::int64_t>(plan->days.size());
    // C++ keeps the sign of the dividend in %, so n is added before the second modulo. With a
    // 5-day cycle, a date 3 days before the start gives -3, then 2, then index 2; a date 7 days
    // after it also gives 2.
    index = static_cast<std::size_t>(((days_between(*start, date) % n) + n) % n);
  } else {
    // ISO numbers run from Monday 1 to Sunday 7, so days[0] is Monday and days[6] Sunday.
    index = std::chrono::weekday{std::chrono::sys_days{date}}.iso_encoding() - 1;
  }
  // A copy, because the cached plan is shared by later calls and the calendar changes apply to
  // this date alone.
  Arrangement day = plan->days[index];

  auto entry = calendar_entry(db, day_text);
  if (!entry) return db::refused(entry.error());
  if (*entry)
    if (auto applied = apply_calendar(db, *plan, **entry, day); !applied)
      return std::unexpected(std::move(applied.error()));

  const std::string_view label =
      plan->mode == kPlanRotation ? kRotationLabel : plan->mode == kPlanSmart ? kSmartLabel : kWeekLabel;
  // The version id goes in negated, so version 12 appears as -12; code reading it back has to flip
  // the sign.
  return WorkbenchDay{std::move(day), -version, fmt::format(kPlanSourceText, label, plan->name)};
}

}  // namespace attendance
