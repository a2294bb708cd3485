// Items that write a whole table of one card machine: its clock, time zones, holidays and lift
// floors. Each is read back before it counts as verified; a verified table also records its
// fingerprint for the card machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "jobs/apply_model.h"

namespace jobs {

struct ConfigItem {
  std::int64_t id = 0;
  std::string device_key;
  ApplyItemKind kind = ApplyItemKind::clock;
  std::uint32_t user_no = 0;             // a lift range's first position, else 0
  std::optional<std::int64_t> lift_to;   // a lift range's last position
  std::optional<std::string> lift_users; // a lift item's list of positions
};

// The claimed item of kind clock, timezones, holidays or lift on its live card machine.
ItemOutcome run_config_item(db::Db& db, const ConfigItem& item, const devices::ActiveDevice& device, bool h_series);

}  // namespace jobs
