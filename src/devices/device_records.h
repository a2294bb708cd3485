// The configured card machines in current use, as the request router hands them to handlers,
// and the small readers around them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/endpoints.h"

namespace devices {

// A configured card machine in service: its endpoint and node.
using ActiveDevice = Endpoint;

std::string format_device_key(const ActiveDevice& device);

// Endpoint and node of every card machine in service, by device key. The list that event
// collection, the apply queue, the probes and the console walk.
db::Result<std::vector<ActiveDevice>> list_active_devices(db::Db& db);

// The first card machine of the list whose device key is exactly `key`.
std::optional<ActiveDevice> find_active_device(const std::vector<ActiveDevice>& active, std::string_view key);

// What the console calls the card machine's door: its door name when set, else its name; the
// key itself when there is no row or it cannot be read.
std::string device_door_label(db::Db& db, std::string_view device_key);

}  // namespace devices
