// The month's one-off payroll items of one person as pay lines of the trial run, after the lines
// derived from attendance: deductions and after-tax adjustments go below the tax line, items the
// older attendance brought in stay apart under a close that derives pay itself, and items of
// unknown origin stand against approval until someone marks them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

struct MergedItems {
  base::json::Array lines;         // the derived lines, then the item lines in query order
  base::json::Array legacy_items;  // set aside; they count toward no amount
  std::int64_t gross = 0;          // base pay + the "gross" lines
  std::int64_t manual_deduction = 0;  // minus the "after_tax" lines
};

// `label` names the person in blockers and overflow texts.
base::Outcome<MergedItems> merge_payroll_items(db::Db& db, std::string_view month, std::uint32_t user_no,
                                         std::string_view label, std::int64_t close_schema,
                                         std::vector<base::json::Value> derived_lines, std::int64_t base_pay,
                                         std::vector<std::string>& blockers);

}  // namespace payroll
