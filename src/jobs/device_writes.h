// Direct writes of the stored time zones and of the holiday table to card machines inside one
// request, each proven by reading it back. The stored values are sent, never the request's; no
// database lock is held while card machines are contacted; nothing is re-sent on its own, and
// nothing is recorded of what the card machines now hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/device_records.h"

namespace jobs {

// Refused before anything is opened when one card machine is named without the preview token.
inline constexpr std::string_view kPreviewTokenMissingText = "指定卡機套用缺少預覽 token；請重新預覽，未連線設備";
inline constexpr std::string_view kPartlyWrittenText = "部分卡機未完成，見各結果";

// The outcome at one card machine (`device` its key) or for one zone (`idx`).
struct WriteResult {
  std::string device;
  std::uint8_t idx = 0;
  bool ok = false;
  std::string msg;
};

// Which card machines a write names: one device key (empty for all in current use), and the
// preview's configuration token when the page sent one.
struct WriteTarget {
  std::string device;
  std::optional<std::string> preview_token;
};

// Zone `idx` to the targets, in their list order; refused before any frame when the token is
// stale, the zone is not stored or no target is in current use.
base::Outcome<std::vector<WriteResult>> write_zone_to_devices(
    db::Db& db, const std::vector<devices::ActiveDevice>& active, std::uint8_t idx, const WriteTarget& target);

// Every stored zone to one card machine, in ascending number (empty when none is stored).
base::Outcome<std::vector<WriteResult>> write_zones_to_device(db::Db& db, const devices::ActiveDevice& device);

// The holiday table of today to the targets; an empty table clears a card machine's holidays.
base::Outcome<std::vector<WriteResult>> write_holidays_to_devices(
    db::Db& db, const std::vector<devices::ActiveDevice>& active, const WriteTarget& target);

}  // namespace jobs
