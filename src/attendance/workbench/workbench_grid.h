// The planning grid of the workbench: one row per staff member, one cell per date of a period
// of 1 to 31 days with the arrangement in force, the draft, the assigned plan, the labour-law
// issues of the date (drafts counted) and whether its month is closed. Rows are filtered by a
// search text and a department and paged 50 at a time. Reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::size_t kGridPageSize = 50;
inline constexpr std::uint64_t kMaxGridDays = 31;
inline constexpr std::string_view kGridDaysText = "日期範圍需為 1～31 天";
inline constexpr std::string_view kNotPlannedSource = "尚未指派新班表";

struct GridQuery {
  base::Outcome<base::Date> from;  // read as the workbench reads a date, or the refusal it gave
  std::uint64_t days = 0;
  std::string q;  // "#12" is position 12 exactly; other text is found in names and employee numbers
  std::string department;  // empty: all
  std::uint64_t page = 1;  // 0 counts as 1; past the end gives the last page
};

// Any failure ends the call without a partial answer.
base::Outcome<base::Document> workbench_grid(db::Db& db, const GridQuery& query);

}  // namespace attendance
