// The console's clock sync of one card machine: the host's local time written with the one
// verified clock write, the replaced value named, and the clock read back recorded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "devices/console_reply.h"

namespace devices {

// POST /api/clock/sync (`device`, optional `preview_at`): the sentence, done only when Verified.
// The database is written only after the card machine's lock is released.
struct ClockSyncForm {
  std::string device;                     // empty when not given
  std::optional<std::string> preview_at;  // as sent
};
ConsoleReply clock_sync_apply(db::Db& db, const std::vector<ActiveDevice>& active, const ClockSyncForm& form);

}  // namespace devices
