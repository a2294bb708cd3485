// A person's overtime against the legal monthly and three-month caps (Labour Standards Act
// article 32). Advisory only: it reads, never refuses, and callers that cannot get a figure
// show none.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kMonthCapWarningText = "已超過單月 54 小時法定加班上限（勞基法第 32 條）";
inline constexpr std::string_view kThreeMonthCapWarningText =
    "已超過連續 3 個月 138 小時法定加班上限（勞基法第 32 條）";
inline constexpr std::string_view kMonthGuideWarningText =
    "已超過單月 46 小時原則上限（須經工會或勞資會議同意始得放寬至 54 小時）";

struct OvertimeCapResult {
  double month_hours = 0;
  // The largest of the three three-month windows that contain the work date's month.
  double three_month_hours = 0;
  std::string warning;  // empty when no cap is passed
};

// Pending and approved requests of the position's current person count; rejected ones and rows
// whose times do not read do not. Reads on the caller's connection.
base::Outcome<OvertimeCapResult> overtime_cap_check(db::Db& db, std::uint32_t user_no,
                                                    std::string_view work_date);

// Minutes of an overtime from `start` to `end`: past midnight when the end is not after the
// start, so equal times are a whole day.
std::int64_t overtime_minutes(std::int64_t start, std::int64_t end);

// Two decimals, halves away from zero: what the lists and answers show.
double round_hours(double hours);

}  // namespace attendance
