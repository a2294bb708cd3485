// The last probe outcome of every card machine, which the probes, the event collection, the
// register and the switchover keep and the console's link state reads.
#pragma once

#include <string_view>

#include "db/sqlite.h"

namespace devices {

// The last probe outcome of a card machine: 'response' when it answered, else 'transport_error'.
db::Status record_probe_health(db::Db& db, std::string_view device_key, bool answered, std::string_view detail);

}  // namespace devices
