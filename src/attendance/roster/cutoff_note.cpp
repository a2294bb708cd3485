#include "attendance/roster/cutoff_note.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "attendance/day_values.h"
#include "attendance/shifts.h"

namespace attendance {
namespace {

constexpr std::string_view kCatalogueTimesSql = "SELECT id,name,start_minute,end_minute FROM attendance_shifts ORDER BY id";

constexpr std::string_view kLateShiftText = "「{}」（{}–{}）";
constexpr std::string_view kLateShiftSeparator = "、";
constexpr std::string_view kLateShiftsText = "班別{}在換日時間 {} 之後才下班：{} 以後的下班卡會算到隔天，當天顯示缺下班卡。";
constexpr std::string_view kAdviceText = "請把考勤規則的換日時間改為 {}（晚於最晚的下班時間 {}，早於最早的上班時間 {}）。";
constexpr std::string_view kNoRoomText =
    "最早的上班時間 {}（「{}」）不晚於最晚的下班時間 {}，沒有一個換日時間能兩者兼顧；請調整班別時間。";

// How long after a shift's end its out-punch is still expected.
constexpr std::int64_t kOutPunchAllowance = 60;

struct CatalogueShift {
  std::int64_t id = 0;
  std::string name;
  std::int64_t start = 0, end = 0;
};

bool ends_after(const CatalogueShift& s, std::int64_t cutoff) { return s.end <= s.start && s.end > cutoff; }

// The cutoff that holds every shift: after the latest late end with time for its out-punch, and
// halfway at most to the earliest start, so that the in-punch before that start keeps its day.
std::string advice(const std::vector<CatalogueShift>& catalogue, std::int64_t cutoff) {
  std::int64_t latest_end = 0;
  for (const CatalogueShift& s : catalogue)
    if (ends_after(s, cutoff)) latest_end = std::max(latest_end, s.end);
  const auto earliest = std::min_element(catalogue.begin(), catalogue.end(),
                                         [](const CatalogueShift& a, const CatalogueShift& b) { return a.start < b.start; });
  if (earliest->start <= latest_end)
    return fmt::format(kNoRoomText, minutes_text(earliest->start), earliest->name, minutes_text(latest_end));
  const std::int64_t offered = std::min(latest_end + kOutPunchAllowance, latest_end + (earliest->start - latest_end) / 2);
  return fmt::format(kAdviceText, minutes_text(offered), minutes_text(latest_end), minutes_text(earliest->start));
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
  std::string named;
  for (const CatalogueShift& s : catalogue) {
    if (!ends_after(s, *minutes) || (only && !only->contains(s.id))) continue;
    if (!named.empty()) named += kLateShiftSeparator;
    named += fmt::format(kLateShiftText, s.name, minutes_text(s.start), minutes_text(s.end));
  }
  if (named.empty()) return std::string();
  const std::string at = minutes_text(*minutes);
  return fmt::format(kLateShiftsText, named, at, at) + advice(catalogue, *minutes);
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
