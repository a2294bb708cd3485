// Filing one leave application: the pending request and one day row per calendar date, each
// with the share of a leave day the date takes and the slot of the day that is taken, from the
// person's effective schedule (the workbench day, else the weekly roster). Runs inside its
// caller's BEGIN IMMEDIATE, so the quota, monthly cap and overlap checks see no other writer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/workbench/workbench_shift.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "people/people_texts.h"
#include "timezones/dates.h"

namespace attendance {

struct LeaveRequestInput {
  std::uint32_t user_no = 0;
  std::string start_date, end_date;
  std::string leave_type;
  std::string reason;
  std::string duration_kind;  // "full_day", "half_day" or "hours"
  std::string part;           // "am" or "pm" for a half day
  std::string start_time, end_time;
  std::int64_t requested_by = 0;
};

inline constexpr std::string_view kLeaveRangeTooLongText = "單次請假期間最多 366 天";
inline constexpr std::string_view kLeaveTypeText = "請假類別無效";
inline constexpr std::string_view kLeaveOneDayText = "半日或時數請假只能選擇同一天";
inline constexpr std::string_view kLeaveDurationText = "請選擇整日、半日或時數";
inline constexpr std::string_view kLeaveReasonText = "請假原因請填 2 至 300 個字";
inline constexpr std::string_view kLeaveFullDaySlotText = "整日請假不需要填寫時段";
inline constexpr std::string_view kLeaveHalfPartText = "請選擇上午或下午";
inline constexpr std::string_view kLeaveHoursRestDayText = "休息日或非工作日不可申請時數請假";
inline constexpr std::string_view kLeaveStartTimeText = "開始時間格式無效";
inline constexpr std::string_view kLeaveEndTimeText = "結束時間格式無效";
inline constexpr std::string_view kLeaveHoursOrderText = "時數請假結束時間須晚於開始時間（非跨夜班別不可跨日）";
inline constexpr std::string_view kLeaveHoursOutsideText = "請假時段未落在當日工作時間內（休息時間不計入請假）";
inline constexpr std::string_view kLeaveHoursTooLongText = "單次時數請假不可超過額度換算工作日";
inline constexpr std::string_view kMenstrualCapSuffix = " 生理假每月上限 1 日（超出部分請改請病假）";
inline constexpr std::string_view kLeaveCollisionSuffix = " 已有時段重疊的待覆核或已核准請假";

// The new request's id, or the first refusal; nothing is written on a refusal.
base::Outcome<std::int64_t> create_leave_request(db::Db& db, const LeaveRequestInput& in);

// 1 for a working day of the person, 0 for a rest day.
base::Outcome<double> leave_day_weight(db::Db& db, std::uint32_t user_no, std::string_view date);

// The working segments (breaks cut out) of each shift of the day; none when nothing is known
// about the day, an empty list on a day off.
using ShiftSegments = std::vector<std::vector<Span>>;
base::Outcome<std::optional<ShiftSegments>> leave_day_work_segments(db::Db& db, std::uint32_t user_no,
                                                                    base::Date date);

// The largest overlap of the slot with one shift's segments; 0 without shifts.
std::int64_t max_shift_overlap(const ShiftSegments& shifts, std::int64_t slot_start, std::int64_t slot_end);

}  // namespace attendance
