// Words that the day and month views, and the close of a month, each show the same way.
#pragma once

#include <string_view>

namespace attendance {

inline constexpr std::string_view kMonthDayRangeText = "月份日期超出範圍";
inline constexpr std::string_view kLeaveApprovedText = "請假已核准";
inline constexpr std::string_view kLeavePendingText = "請假待覆核";
inline constexpr std::string_view kCorrectionPendingText = "補登待覆核";

}  // namespace attendance
