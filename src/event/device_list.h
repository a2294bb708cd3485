// What event collection reads of the card-machine register and writes of its side records: the
// active card machines, a machine's model, and the last clock reading and probe of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace event {

// "endpoint@node": the key of every per-machine row.
std::string format_device_key(std::string_view endpoint, std::uint8_t node);

struct ActiveDevice {
  std::string address;  // connection endpoint
  std::uint8_t node = 0;
};

// The card machines in service (no retirement time, node 1 to 254), in device-key text order.
db::Result<std::vector<ActiveDevice>> list_active_devices(db::Db& db);

// "H" for a machine configured as H series; "E" otherwise, also when the row is missing or
// cannot be read.
std::string device_model(db::Db& db, std::string_view device_key);

struct ConfiguredDevice {
  std::string address;
  std::int64_t node = 0;
  std::string model;  // as stored ("E" when NULL)
  bool retired = false;
};
// The register row of a device key; the no-rows error when there is none.
db::Result<ConfiguredDevice> configured_device(db::Db& db, std::string_view device_key);

// Upserts the machine's last clock reading (read time now, UTC).
db::Status record_device_clock(db::Db& db, std::string_view device_key, std::optional<std::int64_t> drift,
                               std::string_view device_time);

// Upserts the machine's last read-only probe: state "response" when it answered, else
// "transport_error"; checked now (UTC, with milliseconds).
db::Status record_probe_health(db::Db& db, std::string_view device_key, bool answered, std::string_view detail);

}  // namespace event
