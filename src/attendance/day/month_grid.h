// The month grid: one page of people against every day of a month, each cell a one-word day
// code with the day's figures, and each person's month totals. It runs the day engine once per
// date for the page's people; the month's people in order are kept while nothing they depend on
// changes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <expected>
#include <string>
#include <string_view>

#include "attendance/day/day_texts.h"
#include "attendance/list_order.h"
#include "attendance/roster/day_row_figures.h"
#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kGridPlaceholderStatus = "非在職／無紀錄";
// The codes of cells whose shift is still under way (today's, or last night's): at work so far,
// or not in although the shift's start and late grace have passed.
inline constexpr std::string_view kGridCodeInProgress = "in_progress";
inline constexpr std::string_view kGridCodeNotArrived = "not_arrived";

// A person's month totals as the days are classified.
struct MonthGridTotals {
  std::int64_t ok_days = 0, late_minutes = 0, early_minutes = 0, absent_days = 0, ot_minutes = 0, pending_count = 0;
  double leave_units = 0;
};

// The day code of one engine row's figures ("ok", "late", "absent", "leave", "ot", "rest",
// "future", "unassigned"); a day up to today adds to the totals, a later one never does.
std::string_view classify_month_day(const DayRowFigures& day, bool after_today, MonthGridTotals& totals);
// The code of a row of a day that may not have ended (today's, or yesterday's while its night
// shift runs on): a shift under way is "in_progress" once its first punch is in (a day present),
// "not_arrived" when the day board names the person as past the start and grace without it,
// "future" before that; any other row as a past day's.
std::string_view classify_today(const DayRowFigures& day, bool not_arrived, MonthGridTotals& totals);

// One person while the days are read: the first name seen, a cell slot per day of the month
// (empty until a row fills it) and the totals.
struct MonthGridPerson {
  std::string name;
  std::vector<std::optional<base::json::Value>> cells;
  MonthGridTotals totals;
};

// The person's answer object: every empty slot as the placeholder cell of its date, and the
// totals with `leave_units` rounded to two decimals, halves away from zero.
base::json::Value member_month_summary(std::uint32_t user_no, MonthGridPerson person,
                                       const std::vector<std::string>& dates);

// {"days","month","ok","page","page_size","people","total"}: every person of the month's days,
// those of the month report first in the report's `order` (its sort words), then the others in
// order of first appearance, put in the same `order` among themselves, so that each page holds
// the people of the report's page of the same number; 100 a page, a page past the last serving
// the last; the requested page (0 becomes 1) echoed as asked; the month's or the engine's
// message on failure.
base::Outcome<base::Document> attendance_month_grid(db::Db& db, std::string_view month, std::string_view search,
                                                    std::uint64_t page, const ListOrder& order = {});

}  // namespace attendance
