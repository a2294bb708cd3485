// The console's clock sync of one card machine: the host's local time written with the one
// verified clock write, the replaced value named, and the clock read back recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "base/answer.h"
#include "base/refusal.h"

namespace machine_console {

// POST /api/clock/sync (`device`, optional `preview_at`): the sentence, done only when Verified.
// The database is written only after the card machine's lock is released.
// A preview time the form gives that is no whole number.
inline constexpr std::string_view kPreviewInvalid = "校時預覽時間格式無效；未傳送卡機命令";
struct ClockSync {
  std::string device;                     // its device key
  std::optional<std::int64_t> preview_at;  // the previewed local time (seconds as if UTC), when the page sent one
};
base::Outcome<base::Sentence> clock_sync_apply(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                               const ClockSync& request);

}  // namespace machine_console
