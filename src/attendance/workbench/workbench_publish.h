// Saving a batch of person-day edits from the workbench grid: as drafts kept aside, or published
// (appended, earlier versions and the reason kept, drafts of those days removed) with the
// neighbouring days checked for overlapping shifts and the labour-law warnings of the people
// concerned. Runs on the caller's connection inside the caller's immediate transaction; a
// refusal is returned before the caller rolls back, so a batch is never partly saved.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/workbench/workbench_records.h"
#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::size_t kMaxBatchEdits = 15500;
inline constexpr std::string_view kBatchSizeText = "單次排班需有 1～15500 個日期";
inline constexpr std::string_view kBatchDuplicateText = "批次排班出現重複日期，未儲存任何資料";
inline constexpr std::string_view kNeighbourOverlapText = "人員 #{} 的相鄰班次重疊，未發布任何資料";
inline constexpr std::string_view kDraftSavedText = "草稿已儲存，尚未影響每日出勤。";
inline constexpr std::string_view kPublishedWarnedText = "班表已發布，原版本與修改原因已保留；有 {} 筆排班合規提醒。";
inline constexpr std::string_view kPublishedText = "班表已發布，原版本與修改原因已保留。";
inline constexpr std::string_view kDraftAuditAction = "attendance_workbench_draft";
inline constexpr std::string_view kPublishAuditAction = "attendance_workbench_publish";

struct ComplianceIssue {
  std::uint32_t user_no = 0;
  std::string name;
  std::string date;  // YYYY-MM-DD
  std::string kind;
  std::string msg;
};

struct BatchSaved {
  std::int64_t revision = 0;
  std::vector<ComplianceIssue> compliance;  // always empty for drafts
  std::string msg;
};

base::Outcome<BatchSaved> save_workbench_batch(db::Db& db, const Batch& batch, std::int64_t actor,
                                               bool publish);

// A day whose shifts run past midnight may not reach into a closed month, on either side.
base::Outcome<void> guard_overnight_months(db::Db& db, std::int64_t person_id, base::Date date);

base::json::Value compliance_issue_json(const ComplianceIssue& issue);
// {"ok":true,"revision":…,"compliance":[…],"msg":…}
base::Document batch_saved_json(const BatchSaved& saved);

}  // namespace attendance
