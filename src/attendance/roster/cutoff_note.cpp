#include "attendance/roster/cutoff_note.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "attendance/day_schedule.h"
#include "attendance/day_values.h"
#include "attendance/shifts.h"
#include "attendance/workbench/workbench_day.h"
#include "base/strings.h"
#include "people/identity.h"

namespace attendance {
namespace {

constexpr std::string_view kCatalogueTimesSql = "SELECT id,name,start_minute,end_minute FROM attendance_shifts ORDER BY id";
constexpr std::string_view kClosedMonthsSql = "SELECT DISTINCT month FROM attendance_period_closes WHERE status='closed'";
constexpr std::string_view kFirstOvertimeDateSql =
    "SELECT MIN(work_date) FROM attendance_overtime_requests WHERE work_date>=?1 AND status='approved'";
// From ?1 on, the approved windows of the positions' current people that cross midnight or may
// follow a night shift into the next morning: those end before ?2 (the latest night start) and
// start before ?3 (the bound in morning_overtime); which of them do is worked out for each.
constexpr std::string_view kMorningOvertimeHead =
    "SELECT o.user_no,o.work_date,o.start_time,o.end_time FROM attendance_overtime_requests o WHERE "
    "o.work_date>=?1 AND o.status='approved' AND (o.end_time<=o.start_time OR (o.end_time<?2 AND o.start_time<?3)) "
    "AND ";

constexpr std::string_view kShiftText = "「{}」（{}–{}）";
constexpr std::string_view kLateShiftsText = "班別{}在換日時間 {} 之後才下班：{} 以後的下班卡會算到隔天，當天顯示缺下班卡。";
constexpr std::string_view kEarlyShiftsText =
    "班別{}的上班時間在換日時間 {} 之前或剛過：{} 以前打的上班卡會算到前一天，當天會少一張上班卡。";
constexpr std::string_view kAdviceText = "請把考勤規則的換日時間改為 {}（晚於最晚的下班時間 {}，早於最早的上班時間 {}）。";
constexpr std::string_view kStartAdviceText = "請把考勤規則的換日時間改為 {}（早於最早的上班時間 {}）。";
constexpr std::string_view kNoRoomText =
    "最早的上班時間 {}（「{}」）不晚於最晚的下班時間 {}，沒有一個換日時間能兩者兼顧；請調整班別時間。";
constexpr std::string_view kLateOvertimeText =
    "有 {} 筆核准加班在換日時間 {} 之後才結束（最晚到 {}）：{} 以後的下班卡會算到隔天，當天顯示缺下班卡。";
constexpr std::string_view kOvertimeAdviceText =
    "請把考勤規則的換日時間改為 {}（晚於最晚的加班結束時間 {}，早於最早的上班時間 {}）。";
constexpr std::string_view kOvertimeOnlyAdviceText = "請把考勤規則的換日時間改為 {}（晚於最晚的加班結束時間 {}）。";
constexpr std::string_view kOvertimeNoRoomText =
    "最早的上班時間 {}（「{}」）不晚於最晚的加班結束時間 {}，沒有一個換日時間能兩者兼顧；請調整班別或加班時間。";
constexpr std::string_view kNoRoomBeforeText =
    "最早的上班時間 {}（「{}」）離午夜太近，沒有一個換日時間能讓它的上班卡留在當天；請調整班別時間。";

constexpr std::int64_t kMinutesPerDay = 1440;
// How long after a shift's end its out-punch is still expected.
constexpr std::int64_t kOutPunchAllowance = 60;
// How long before a shift's start its in-punch comes: a start less than this after the cutoff (or
// at or before it) has its in-punch counted on the day before.
constexpr std::int64_t kInPunchLead = 15;

struct CatalogueShift {
  std::int64_t id = 0;
  std::string name;
  std::int64_t start = 0, end = 0;
};

bool crosses_midnight(const CatalogueShift& s) { return s.end <= s.start; }
bool ends_after(const CatalogueShift& s, std::int64_t cutoff) { return crosses_midnight(s) && s.end > cutoff; }
bool starts_before(std::int64_t start, std::int64_t cutoff) { return start - cutoff < kInPunchLead; }

// An approved overtime whose window ends on the morning after its day, where its out-punch falls:
// one that crosses midnight, or one that follows the night shift the person works that day.
struct MorningOvertime {
  std::optional<std::int64_t> shift_id;  // the day's shift, none without one
  std::int64_t end = 0;                  // minutes of that morning
};

// Where a window of a night shift's day ends on the morning after (as the day evaluation places
// overtime beside a shift that reaches past midnight), none when it stays on the day itself.
std::optional<std::int64_t> end_after_night(std::int64_t start, std::int64_t end, const CatalogueShift& night) {
  const Span placed = align_span_to_window(start, end, Span{night.start, night.end + kMinutesPerDay});
  if (placed.end <= kMinutesPerDay) return std::nullopt;
  return placed.end - kMinutesPerDay;
}

// The approved overtime of the months not closed (a closed month keeps the rows it froze, whatever
// the cutoff) that ends on the next morning. Only windows that cross midnight or could follow a
// night shift of the catalogue have the person's day read.
base::Outcome<std::vector<MorningOvertime>> morning_overtime(db::Db& db, const std::vector<CatalogueShift>& catalogue) {
  std::vector<MorningOvertime> out;
  std::map<std::int64_t, const CatalogueShift*> by_id;
  std::vector<const CatalogueShift*> nights;
  // A window (a, b) moves after night (S, E) when b < S and a <= E or a - E < S - b; as a < b the
  // latter needs a < (S + E) / 2.
  std::int64_t latest_start = -1, start_bound = -1;
  for (const CatalogueShift& s : catalogue) {
    by_id.emplace(s.id, &s);
    if (!crosses_midnight(s)) continue;
    nights.push_back(&s);
    latest_start = std::max(latest_start, s.start);
    start_bound = std::max({start_bound, s.end + 1, (s.start + s.end + 1) / 2});
  }
  auto closed_rows = db.query_rows(kClosedMonthsSql);
  if (!closed_rows) return db::refused(closed_rows.error());
  std::set<std::string> closed;
  for (const db::Row& r : *closed_rows) closed.insert(r[0].s);
  // The first approved overtime of a month still open: the closed months before it are skipped.
  std::string from;
  for (;;) {
    auto first = db.query_text(kFirstOvertimeDateSql, from);
    if (!first) return db::refused(first.error());
    if (!*first) return out;
    const auto date = base::parse_iso_date(**first);
    if (!date || !closed.contains((**first).substr(0, 7))) break;
    const std::chrono::year_month next_month = date->year() / date->month() + std::chrono::months{1};
    from = base::format_date(base::Date{next_month / 1});
  }
  static const std::string sql = std::string(kMorningOvertimeHead) + people::current_identity_predicate("o");
  // Without a night shift only the windows across midnight are read ('' is below every time).
  const bool any_night = !nights.empty();
  auto rows = db.query_rows(sql, from, any_night ? minutes_text(latest_start) : std::string(),
                            any_night ? minutes_text(start_bound) : std::string());
  if (!rows) return db::refused(rows.error());
  for (const db::Row& r : *rows) {
    if (r[0].type != db::Value::Type::Integer || r[1].type != db::Value::Type::Text) continue;
    const std::string& work_date = r[1].s;
    if (closed.contains(work_date.substr(0, 7))) continue;
    const auto start = parse_hhmm_minutes(r[2].s), end = parse_hhmm_minutes(r[3].s);
    const auto date = base::parse_iso_date(work_date);
    if (!start || !end || *start == *end || !date) continue;
    const bool crosses = *end < *start;
    if (!crosses && std::none_of(nights.begin(), nights.end(),
                                 [&](const CatalogueShift* n) { return end_after_night(*start, *end, *n); }))
      continue;
    const auto user_no = static_cast<std::uint32_t>(r[0].i);
    std::optional<std::int64_t> shift_id;
    auto roster = roster_of_person(db, user_no, work_date);
    if (!roster) return db::refused(roster.error());
    if (*roster) {
      auto schedule = resolve_day_schedule(db, user_no, **roster, *date);
      if (!schedule) return db::refused(schedule.error());
      shift_id = schedule->shift_id;
    }
    if (crosses) {
      out.push_back({shift_id, *end});
      continue;
    }
    const auto shift = shift_id ? by_id.find(*shift_id) : by_id.end();
    if (shift == by_id.end() || !crosses_midnight(*shift->second)) continue;
    if (const auto morning = end_after_night(*start, *end, *shift->second)) out.push_back({shift_id, *morning});
  }
  return out;
}

// The cutoff that holds every shift and the approved overtime that ends on the next morning:
// after the latest such end with time for its out-punch, and halfway at most to the earliest
// start, so that the in-punch before that start keeps its day.
std::string advice(const std::vector<CatalogueShift>& catalogue, std::optional<std::int64_t> overtime_end) {
  std::optional<std::int64_t> shift_end;
  for (const CatalogueShift& s : catalogue)
    if (crosses_midnight(s)) shift_end = std::max(shift_end.value_or(0), s.end);
  const bool by_overtime = overtime_end && (!shift_end || *overtime_end > *shift_end);
  const std::optional<std::int64_t> latest_end = by_overtime ? overtime_end : shift_end;
  const std::int64_t end = latest_end.value_or(0);
  if (catalogue.empty())  // overtime alone: no start to keep
    return fmt::format(kOvertimeOnlyAdviceText, minutes_text(std::min(end + kOutPunchAllowance, kMinutesPerDay - 1)),
                       minutes_text(end));
  const auto earliest = std::min_element(catalogue.begin(), catalogue.end(),
                                         [](const CatalogueShift& a, const CatalogueShift& b) { return a.start < b.start; });
  const auto no_room = [&] {
    if (!latest_end) return fmt::format(kNoRoomBeforeText, minutes_text(earliest->start), earliest->name);
    const std::string start = minutes_text(earliest->start), latest = minutes_text(end);
    return by_overtime ? fmt::format(kOvertimeNoRoomText, start, earliest->name, latest)
                       : fmt::format(kNoRoomText, start, earliest->name, latest);
  };
  if (earliest->start <= end) return no_room();
  const std::int64_t offered = std::min(end + kOutPunchAllowance, end + (earliest->start - end) / 2);
  // A cutoff that would itself leave the earliest in-punch on the day before holds nothing.
  if (starts_before(earliest->start, offered)) return no_room();
  if (!latest_end) return fmt::format(kStartAdviceText, minutes_text(offered), minutes_text(earliest->start));
  const std::string at = minutes_text(offered), latest = minutes_text(end), start = minutes_text(earliest->start);
  return by_overtime ? fmt::format(kOvertimeAdviceText, at, latest, start) : fmt::format(kAdviceText, at, latest, start);
}

std::string shift_text(const CatalogueShift& s) {
  return fmt::format(kShiftText, s.name, minutes_text(s.start), minutes_text(s.end));
}

}  // namespace

base::Outcome<std::string> cutoff_note(db::Db& db, std::string_view cutoff,
                                       const std::set<std::int64_t>* only) {
  const auto minutes = parse_hhmm_minutes(cutoff);
  if (!minutes) return std::string();
  auto rows = db.query_rows(kCatalogueTimesSql);
  if (!rows) return db::refused(rows.error());
  std::vector<CatalogueShift> catalogue;
  catalogue.reserve(rows->size());
  for (const db::Row& r : *rows) catalogue.push_back({r[0].i, r[1].s, r[2].i, r[3].i});
  std::string late, early;
  const auto name = [](std::string& named, const CatalogueShift& s) {
    if (!named.empty()) named += base::kListJoin;
    named += shift_text(s);
  };
  for (const CatalogueShift& s : catalogue) {
    if (only && !only->contains(s.id)) continue;
    if (ends_after(s, *minutes)) name(late, s);
    if (starts_before(s.start, *minutes)) name(early, s);
  }
  auto overtime = morning_overtime(db, catalogue);
  if (!overtime) return std::unexpected(overtime.error());
  // The latest of all offers the cutoff; those of the shifts asked about that end after it are named.
  std::optional<std::int64_t> overtime_end, named_end;
  std::size_t named = 0;
  for (const MorningOvertime& o : *overtime) {
    overtime_end = std::max(overtime_end.value_or(0), o.end);
    if (o.end <= *minutes || (only && (!o.shift_id || !only->contains(*o.shift_id)))) continue;
    ++named;
    named_end = std::max(named_end.value_or(0), o.end);
  }
  if (late.empty() && early.empty() && named == 0) return std::string();
  const std::string at = minutes_text(*minutes);
  std::string note;
  if (!late.empty()) note += fmt::format(kLateShiftsText, late, at, at);
  if (named > 0) note += fmt::format(kLateOvertimeText, named, at, minutes_text(*named_end), at);
  if (!early.empty()) note += fmt::format(kEarlyShiftsText, early, at, at);
  return note + advice(catalogue, overtime_end);
}

base::Outcome<std::string> stored_cutoff_note(db::Db& db, const std::set<std::int64_t>* only) {
  auto cutoff = attendance_day_cutoff(db);
  if (!cutoff) {
    if (cutoff.error().text == kBadDayCutoffText) return std::string();  // the policy page shows that value itself
    return std::unexpected(cutoff.error());
  }
  return cutoff_note(db, *cutoff, only);
}

}  // namespace attendance
