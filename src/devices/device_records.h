// Reading the configured card machines (`configured_devices`): the ones in current use, their
// device keys and door labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace devices {

// A configured card machine in current use, as the request router hands it to handlers.
struct ActiveDevice {
  std::string address;  // the connection endpoint
  int node = 0;
};

// "<endpoint>@<node>": the key other tables use to name a card machine.
std::string format_device_key(std::string_view address, int node);
std::string format_device_key(const ActiveDevice& device);

// Every configured card machine whose `retired_at` is NULL, ordered by device key.
db::Result<std::vector<ActiveDevice>> list_active_devices(db::Db& db);

// What the console calls the card machine's door: its door name when set, else its name; the
// key itself when there is no row or it cannot be read.
std::string device_door_label(db::Db& db, std::string_view device_key);

}  // namespace devices
