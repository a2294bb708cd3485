// The console's two requests on a lift controller's floor rights: reading the masks of a range of
// user positions back and listing those that differ from what the computer holds, and queueing
// one verified write of a range or a list of positions for the apply queue. Only H-series
// controllers are read or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/device_records.h"

namespace jobs {

inline constexpr std::string_view kReadRangeMissingText = "請填讀回範圍";
inline constexpr std::string_view kWriteRangeMissingText = "請填寫入範圍";

struct LiftReadRequest {
  std::int64_t car_id = 0;
  std::uint32_t from = 0, to = 0;
  bool remember = true;  // keep the range as the page's default
};

// {"ok":true,"reads":N,"rows":[{"device":…,"name":…,"pc":…,"user_no":…}]}: the positions of the
// range that have a person and whose mask on the controller differs. Writes nothing anywhere but
// the remembered range.
base::Outcome<base::Document> read_lift_floors(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                            const LiftReadRequest& request);

struct LiftWriteRequest {
  std::int64_t car_id = 0;
  std::uint32_t from = 0, to = 0;
  // The positions listed ("3,5,8", each piece trimmed), unread at the first piece that is none;
  // none when blank: the range.
  std::optional<base::Sent<std::vector<std::uint32_t>>> users;
  bool remember = false;  // keep the range (not for a list)
  std::optional<std::int64_t> actor;
};

// {"job":…,"msg":…,"ok":true,"queued":0|1}: one lift item queued unless the controller is offline
// or already has a write of the same start running; the audit row follows the job.
base::Outcome<base::Document> write_lift_floors(db::Db& db, const LiftWriteRequest& request);

}  // namespace jobs
