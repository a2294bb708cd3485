#include "attendance/roster/cutoff_note.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "attendance/shifts.h"

namespace attendance {
namespace {

constexpr std::string_view kCatalogueTimesSql = "SELECT id,name,start_minute,end_minute FROM attendance_shifts ORDER BY id";

constexpr std::string_view kShiftText = "「{}」（{}–{}）";
constexpr std::string_view kShiftSeparator = "、";
constexpr std::string_view kLateShiftsText = "班別{}在換日時間 {} 之後才下班：{} 以後的下班卡會算到隔天，當天顯示缺下班卡。";
constexpr std::string_view kEarlyShiftsText =
    "班別{}的上班時間在換日時間 {} 之前或剛過：{} 以前打的上班卡會算到前一天，當天會少一張上班卡。";
constexpr std::string_view kAdviceText = "請把考勤規則的換日時間改為 {}（晚於最晚的下班時間 {}，早於最早的上班時間 {}）。";
constexpr std::string_view kStartAdviceText = "請把考勤規則的換日時間改為 {}（早於最早的上班時間 {}）。";
constexpr std::string_view kNoRoomText =
    "最早的上班時間 {}（「{}」）不晚於最晚的下班時間 {}，沒有一個換日時間能兩者兼顧；請調整班別時間。";
constexpr std::string_view kNoRoomBeforeText =
    "最早的上班時間 {}（「{}」）離午夜太近，沒有一個換日時間能讓它的上班卡留在當天；請調整班別時間。";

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

// The cutoff that holds every shift: after the latest end of a night shift with time for its
// out-punch, and halfway at most to the earliest start, so that the in-punch before that start
// keeps its day.
std::string advice(const std::vector<CatalogueShift>& catalogue) {
  std::optional<std::int64_t> latest_end;
  for (const CatalogueShift& s : catalogue)
    if (crosses_midnight(s)) latest_end = std::max(latest_end.value_or(0), s.end);
  const auto earliest = std::min_element(catalogue.begin(), catalogue.end(),
                                         [](const CatalogueShift& a, const CatalogueShift& b) { return a.start < b.start; });
  const std::int64_t end = latest_end.value_or(0);
  const auto no_room = [&] {
    return latest_end ? fmt::format(kNoRoomText, minutes_text(earliest->start), earliest->name, minutes_text(end))
                      : fmt::format(kNoRoomBeforeText, minutes_text(earliest->start), earliest->name);
  };
  if (earliest->start <= end) return no_room();
  const std::int64_t offered = std::min(end + kOutPunchAllowance, end + (earliest->start - end) / 2);
  // A cutoff that would itself leave the earliest in-punch on the day before holds nothing.
  if (starts_before(earliest->start, offered)) return no_room();
  if (!latest_end) return fmt::format(kStartAdviceText, minutes_text(offered), minutes_text(earliest->start));
  return fmt::format(kAdviceText, minutes_text(offered), minutes_text(end), minutes_text(earliest->start));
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
    if (!named.empty()) named += kShiftSeparator;
    named += shift_text(s);
  };
  for (const CatalogueShift& s : catalogue) {
    if (only && !only->contains(s.id)) continue;
    if (ends_after(s, *minutes)) name(late, s);
    if (starts_before(s.start, *minutes)) name(early, s);
  }
  if (late.empty() && early.empty()) return std::string();
  const std::string at = minutes_text(*minutes);
  std::string note;
  if (!late.empty()) note += fmt::format(kLateShiftsText, late, at, at);
  if (!early.empty()) note += fmt::format(kEarlyShiftsText, early, at, at);
  return note + advice(catalogue);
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
