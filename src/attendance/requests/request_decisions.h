// The final decision on one pending attendance request, with the checks that keep a decided
// request consistent with closed months, leave quotas and the punches the card machines
// delivered. Each runs inside its caller's BEGIN IMMEDIATE and writes one row, last; the trail,
// the audit row and the notice are the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kApproved = "approved";
inline constexpr std::string_view kRejected = "rejected";

inline constexpr std::string_view kBadLeaveIdText = "請假申請編號無效";
inline constexpr std::string_view kBadOvertimeIdText = "加班申請編號無效";
inline constexpr std::string_view kBadCorrectionIdText = "補登編號無效";
inline constexpr std::string_view kBadDecisionText = "審核結果無效";
inline constexpr std::string_view kReviewNoteTooLongText = "審核備註最多 300 個字";
inline constexpr std::string_view kLeaveRejectReasonText = "退回申請請填寫原因";
inline constexpr std::string_view kRejectReasonText = "退回申請請填寫至少 3 個字的原因";
inline constexpr std::string_view kRawPunchExistsText = "卡機已收到相同時間的原始打卡，請退回這筆重複補登";
inline constexpr std::string_view kSameCorrectionApprovedText = "相同時間的補登已核准，不能重複核准";
inline constexpr std::string_view kKindSlotsUsedText = "同類型補登已核准，不能重複核准";

inline constexpr std::size_t kMaxReviewNoteChars = 300;


base::Outcome<void> decide_leave_request(db::Db& db, std::int64_t id, std::string_view decision, std::int64_t reviewer,
                             std::string_view note);
base::Outcome<void> decide_overtime_request(db::Db& db, std::int64_t id, std::string_view decision, std::int64_t reviewer,
                                std::string_view note);
base::Outcome<void> decide_correction_request(db::Db& db, std::int64_t id, std::string_view decision, std::int64_t reviewer,
                                  std::string_view note);

// The days of the pending request of `kind` guarded against closed months: every date of a
// leave, the work date of the others. No pending row, nothing to guard.
base::Outcome<void> guard_pending_request_days(db::Db& db, std::string_view kind, std::int64_t id);

// How many punches of one kind (in or out) the person's work day holds: one per work segment of
// the planned shifts, else of the roster's shift; at least 1.
base::Outcome<std::int64_t> punch_slots_of_day(db::Db& db, std::uint32_t user_no,
                                               std::string_view work_date);

}  // namespace attendance
