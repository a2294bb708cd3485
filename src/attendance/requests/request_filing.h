// Filing leave, overtime and punch-correction requests: the checks, the pending row at stage 1
// and its audit row, inside the caller's BEGIN IMMEDIATE. The caller has already read the
// person's user position and applied the own-person limit; it commits, then queues the notice.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "attendance/requests/request_outcome.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "people/people_texts.h"

namespace attendance {

inline constexpr std::string_view kOvertimeStartText = "加班開始時間格式無效";
inline constexpr std::string_view kOvertimeEndText = "加班結束時間格式無效";
inline constexpr std::string_view kOvertimeSameTimesText = "加班開始與結束時間不可相同";
inline constexpr std::string_view kOvertimeTooLongText = "單次加班申請不得超過 12 小時；跨日或誤填請檢查時間";
inline constexpr std::string_view kOvertimeReasonText = "加班原因請填 3 至 300 個字";
using people::kNoActiveStaffText;
inline constexpr std::string_view kOvertimeDayTakenText = "這個出勤日已有待覆核或已核准的加班申請";

inline constexpr std::string_view kPunchDateText = "補登日期只能是出勤日當天或隔日";
inline constexpr std::string_view kPunchTimeText = "時間格式請使用 HH:MM";
inline constexpr std::string_view kPunchKindText = "請選擇上班卡或下班卡";
inline constexpr std::string_view kOutsideShiftText = "補登時間不在該日班次或加班的允許打卡範圍內";
inline constexpr std::string_view kOutsideDayText = "補登時間不在該日或加班的允許打卡範圍內";
inline constexpr std::string_view kOtherDayText = "打卡時間不屬於出勤日 {}；換日規則為 {}（含）以前歸前一日";
inline constexpr std::string_view kCorrectionReasonText = "補登原因請填 3 至 300 個字";
inline constexpr std::string_view kRawPunchThereText = "這個時間已有原始打卡，不需要補登";
inline constexpr std::string_view kCorrectionApprovedText = "這筆補登已核准，不能重複申請";
inline constexpr std::string_view kInCorrectionTakenText = "這個出勤日已有待覆核或已核准的上班卡補登";
inline constexpr std::string_view kOutCorrectionTakenText = "這個出勤日已有待覆核或已核准的下班卡補登";
inline constexpr std::string_view kSameCorrectionPendingText = "相同補登申請已存在";

// The form fields as sent.
struct LeaveFiling {
  std::uint32_t user_no = 0;
  std::string leave_type, duration_kind, start_date, end_date, part, start_time, end_time, reason;
  std::int64_t account = 0;
};
struct OvertimeFiling {
  std::uint32_t user_no = 0;
  std::string work_date, start_time, end_time, reason;
  std::int64_t account = 0;
};
struct CorrectionFiling {
  std::uint32_t user_no = 0;
  std::string work_date, punch_date, punch_time, kind, reason;
  std::int64_t account = 0;
};

// Each gives its answer and notice, or the first refusal (the caller rolls back).
base::Outcome<RequestOutcome> file_leave_request(db::Db& db, const LeaveFiling& in);
base::Outcome<RequestOutcome> file_overtime_request(db::Db& db, const OvertimeFiling& in);
base::Outcome<RequestOutcome> file_correction_request(db::Db& db, const CorrectionFiling& in);

}  // namespace attendance
