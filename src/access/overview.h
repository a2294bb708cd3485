// The read-only access views: everything the door-group editor and the person form offer as
// choices, and how many people a change of a time zone or of the holiday rule would reach.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"
#include "devices/device_records.h"

namespace access_rights {

// {"ok":true,"groups":[..],"devices":[..],"user_capacity":..,"timezones":[..]} for the card
// machines in current use, in the order given. A failed group read fails the whole answer; a
// failed zone read gives an empty zone list.
db::Result<base::Document> access_overview_json(db::Db& db, const std::vector<devices::ActiveDevice>& devices);

// People who may pass (mode above 0), are employed (active or leave pending) and whose first
// time zone is `idx`.
db::Result<std::int64_t> count_zone_people(db::Db& db, std::uint8_t idx);

// The same people whose first time zone also opens on holidays.
db::Result<std::int64_t> count_holiday_people(db::Db& db);

}  // namespace access_rights
