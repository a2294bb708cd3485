// The configuration token of the sync preview: it ties a direct write of time zones or holidays
// to the zone and holiday lists the user was shown, so settings changed since are never sent
// unseen.
#pragma once

#include <string>

#include "db/sqlite.h"

namespace timezones {

// SHA-256 hex of "device-sync-config-v1|", the zone list, "|" and the holiday list.
db::Result<std::string> device_sync_config_token(db::Db& db);

}  // namespace timezones
