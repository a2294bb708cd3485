// Leavers lose their door access on the card machines by themselves: the people the every-open
// fix made inactive get one person job over every card machine in use. The fix's own
// `employment_history` rows are the durable record; the last row handled is kept in a setting,
// so a stop between the fix and the job loses nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace jobs {

inline constexpr std::string_view kLeaversHandledSetting = "apply_leavers_handled_id";
inline constexpr const char* kLeaversJobLabel = "離職日期到期，移除卡機通行：{} 位";

// The job made for the rows not yet handled, none when there were none.
base::Outcome<std::optional<std::int64_t>> queue_leaver_jobs(db::Db& db);

}  // namespace jobs
