// The two guards every change of attendance data passes: closed months are read-only, and leave
// may not take more of a yearly allowance than is left. The balance views read the same figures
// through these operations, so what a user is shown and what a request is checked against agree.
// Callers run them inside their own write transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kBadDateFormatText = "日期格式無效";
inline constexpr std::string_view kMonthClosedSuffix = " 已完成月結並鎖定；請由系統管理者重開後再更正資料";

// Refuses a date (its first seven characters name the month) of a month with a "closed" close.
base::Outcome<void> ensure_month_not_closed(db::Db& db, std::string_view date);

struct LeaveAllowance {
  double entitled = 0;
  double carried = 0;
};
// The current occupant's allowance for the year and type; none means no limit.
base::Outcome<std::optional<LeaveAllowance>> leave_entitlement(db::Db& db, std::uint32_t user_no,
                                                               std::int32_t year,
                                                               std::string_view leave_type);

// Units of leave days in the calendar year, by whether their request is approved or pending.
struct LeaveUse {
  double approved = 0;
  double pending = 0;
};
base::Outcome<LeaveUse> leave_used_in_year(db::Db& db, std::uint32_t user_no, std::int32_t year,
                                           std::string_view leave_type,
                                           std::optional<std::int64_t> leave_out_request = {});

// As counted against the allowance: for sick leave, the year's menstrual leave beyond three days
// is added.
base::Outcome<LeaveUse> leave_used_for_balance(db::Db& db, std::uint32_t user_no, std::int32_t year,
                                               std::string_view leave_type,
                                               std::optional<std::int64_t> leave_out_request = {});

// Refuses `units` beyond what is left of the year's allowance ("2024年特休額度不足：剩餘 1.00 日，本次
// 需要 1.50 日"). An approval passes its own request to leave out, so it is not counted twice.
base::Outcome<void> check_leave_quota(db::Db& db, std::uint32_t user_no, std::int32_t year,
                                      std::string_view leave_type, double units,
                                      std::optional<std::int64_t> leave_out_request = {});

// Whether the month (YYYY-MM) stands closed.
inline constexpr std::string_view kMonthClosedSql = "SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE month=?1 AND status='closed')";

}  // namespace attendance
