// Apply jobs from a selection made in the console or from a person list: the job, one run row per
// target card machine and the queued items, decided per card machine and kind. Card machines that
// cannot be reached now get no item; their run row says what waits for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "jobs/apply_queue.h"

namespace jobs {

inline constexpr std::string_view kNoTargetsText = "尚未勾選要套用的卡機；請在「同步卡機」頁勾選目標卡機";
inline constexpr std::string_view kNobodyToApplyText = "沒有可套用的人員";

struct ApplySelection {
  bool clock = false, timezones = false, holidays = false, people = false, lift = false;
  static ApplySelection all() { return {true, true, true, true, true}; }
};

// A person number u lies in the range when (from unset or u >= from) and (to unset or u <= to);
// `purge` works only with both ends set.
struct UserRange {
  std::optional<std::uint32_t> from, to;
  bool purge = false;
};

struct SelectionJobRequest {
  std::optional<std::int64_t> actor;
  ApplySelection selection;
  UserRange range;
  std::optional<std::vector<std::uint32_t>> people;  // set: a person-list job
};

// On every live card machine marked as apply target, ordered by device key.
base::Outcome<ApplyJobSummary> start_target_apply_job(db::Db& db, const SelectionJobRequest& request);

// On the given card machines, in the given order.
base::Outcome<ApplyJobSummary> create_apply_job_from_selection(db::Db& db, const SelectionJobRequest& request,
                                               const std::vector<std::string>& target_keys);

// One queued item; a database failure as the refusal.
base::Outcome<void> queue_apply_item(db::Db& db, std::int64_t job_id, std::string_view device_key, ApplyItemKind kind,
                                     std::uint32_t user_no, std::string_view fingerprint);

}  // namespace jobs
