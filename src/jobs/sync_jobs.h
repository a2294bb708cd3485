// Person jobs outside the selection builders: one job from a person list (the console's job
// creation, the one-card-machine sync against preview tokens, the retry), the retry of a job's
// failed and skipped person items, the cancel of what has not been sent, and the clean-up of
// finished jobs. None of them talks to a card machine.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace jobs {

inline constexpr std::string_view kNoPeopleToApplyText = "沒有要套用的人員";
inline constexpr std::string_view kRepeatedPeopleText = "人員清單有重複工號，未建立工作";
inline constexpr std::string_view kIncompletePreviewText = "同步預覽資料不完整，請重新預覽；未建立工作";
inline constexpr const char* kPreviewExpiredTemplate = "人員 #{} 的同步預覽已失效（{}）；請重新預覽，未建立工作";
inline constexpr const char* kChangedSincePreviewTemplate = "人員 #{} 的設定在預覽後已變更；請重新預覽，未建立工作";
inline constexpr const char* kAlreadyOpenTemplate = "人員 #{} 在卡機已有未完成工作；未建立重複工作";
inline constexpr std::string_view kNothingToRetryText = "沒有失敗或跳過的項目";
inline constexpr const char* kRetryLabelTemplate = "重試工作 #{}";
inline constexpr std::string_view kCancelledNotSentText = "已取消，未傳送";

// (person number, device key)
using PersonDevicePairs = std::set<std::pair<std::uint32_t, std::string>>;
// person number -> the 16-hex-digit token the sync preview showed
using PreviewTokens = std::map<std::uint32_t, std::string>;

struct PersonSyncJobRequest {
  std::string label;
  std::optional<std::int64_t> actor;
  std::vector<std::uint32_t> users;            // in the caller's order, no repeats
  std::optional<PersonDevicePairs> allowed;    // only these pairs get items
  std::optional<PreviewTokens> preview_tokens;  // the records must still be the previewed ones
};

// The new job's id, or a refusal or database error text; nothing is written on a refusal. With
// preview tokens the job also gets a run row per card machine it writes, so its progress shows.
base::Outcome<std::int64_t> create_person_sync_job(db::Db& db, const PersonSyncJobRequest& request);

// A new job "重試工作 #<id>" of the job's failed and skipped person items.
base::Outcome<std::int64_t> retry_apply_items(db::Db& db, std::int64_t job_id,
                                              std::optional<std::int64_t> actor);

// The job's queued and paused items become cancelled; a running item finishes its step and its
// worker then stops. The number of items cancelled.
db::Result<int> cancel_apply_job(db::Db& db, std::int64_t job_id);

// Deletes every job whose items are all final (jobs without items too), with its items and run
// rows, all or none. The number of jobs deleted.
db::Result<int> purge_finished_jobs(db::Db& db);

}  // namespace jobs
