// The one- or two-level approval flow besides its approvers: the two flow settings, the request
// tables by kind, what a pending request waits for, and the append-only record of decisions.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/account_list.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kApprovalLevelsKey = "approval_levels";
inline constexpr std::string_view kApprovalOverdueDaysKey = "approval_overdue_days";
inline constexpr std::string_view kBadApprovalLevelsText = "審核層級只能是一層或兩層";
inline constexpr std::string_view kBadOverdueDaysText = "逾期提醒天數需介於 1～30 天";
inline constexpr std::string_view kBadRequestKindText = "申請類型無效";
inline constexpr std::string_view kRequestGoneText = "申請已處理或不存在，請重新整理";

// The stored text, or none when the row is missing or the read fails.
std::optional<std::string> read_setting_value(db::Db& db, std::string_view key);

// 2 only for the stored text "2"; 1 otherwise.
std::uint8_t read_approval_levels(db::Db& db);
// The stored plain decimal 1 to 30; 2 otherwise.
std::uint32_t read_approval_overdue_days(db::Db& db);

// Checks both values before writing either, then upserts both on the caller's connection and
// inside the caller's transaction (the route stores them together with the switches).
base::Outcome<void> save_approval_settings(db::Db& db, std::uint8_t levels, std::uint32_t overdue_days);

// "leave", "overtime" or "correction" (exactly) to its table.
base::Outcome<std::string_view> request_table_of_kind(std::string_view kind);

struct RequestState {
  std::string status;
  std::int64_t stage = 1;
};
base::Outcome<RequestState> load_request_state(db::Db& db, std::string_view kind, std::int64_t request_id);

// What a pending request waits for, as its requester reads it.
std::string stage_waiting_text(std::int64_t stage, const std::vector<std::string>& approver_names);

// For each account id in order: the linked person's name when it is not empty, else the user
// name; ids without an account are left out.
db::Result<std::vector<std::string>> approver_display_names(db::Db& db, const std::vector<std::int64_t>& account_ids);

// The names of each person's approvers, read once per distinct list of approving accounts, so a
// list of requests words whom each waits for with few reads.
class ApproverNames {
 public:
  ApproverNames(db::Db& db, const auth::ApproverMap& approvers) : db_(db), approvers_(approvers) {}
  // Empty when nobody approves the person at the manager stage.
  base::Outcome<const std::vector<std::string>*> of(std::uint32_t user_no);

 private:
  db::Db& db_;
  const auth::ApproverMap& approvers_;
  std::map<std::vector<std::int64_t>, std::vector<std::string>> names_;
};

// One decision row; the note is stored trimmed.
base::Outcome<void> insert_request_approval(db::Db& db, std::string_view kind, std::int64_t request_id,
                                            std::int64_t stage, std::string_view decision,
                                            std::int64_t actor_id, bool by_staff, std::string_view note);

}  // namespace attendance
