// Deciding a pending request: the approver's review, which under two approval levels passes an
// approval on to the attendance staff, and the staff's final review of one kind. Each runs inside
// the caller's BEGIN IMMEDIATE and writes the decision, its journal row and its audit row; the
// caller commits, then queues the notice and the punch date.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "attendance/requests/request_outcome.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kBadRequestIdText = "申請編號無效";
inline constexpr std::string_view kRejectNoteTooShortText = "退回原因至少 {} 個字";
inline constexpr std::string_view kNotYourTeamText = "這筆申請不在你的負責人員範圍內";
inline constexpr std::string_view kOwnRequestAsApproverText = "主管不可覆核自己的申請";
inline constexpr std::string_view kAwaitingStaffText = "主管已核准，正等待考勤人員最後審核";
inline constexpr std::string_view kOwnRequestAsStaffText =
    "不可審核本人的申請，請由系統管理者或其他具考勤審核權限的帳號覆核";

struct Reviewer {
  std::int64_t account = 0;
  std::string username;
};

struct ReviewInput {
  std::int64_t id = 0;
  std::string kind;  // "leave", "overtime" or "correction"
  std::string decision;
  std::string note;
};

// The approver route: only an approver of the request's person who is not that person decides.
base::Outcome<RequestOutcome> review_as_approver(db::Db& db, const ReviewInput& in,
                                                 const Reviewer& reviewer);

// A staff route, final at either stage. `self_approved`: the reviewer decides a request of his
// own person, which only a system administrator may (the caller has checked), and it is marked.
base::Outcome<RequestOutcome> review_as_staff(db::Db& db, const ReviewInput& in, const Reviewer& reviewer,
                                              bool self_approved);

// The staff route's invalid-id text for the kind.
std::string_view staff_bad_id_text(std::string_view kind);

}  // namespace attendance
