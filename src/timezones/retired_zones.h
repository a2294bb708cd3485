// Retired time-zone numbers: a number removed in the editor while people used it stays held until
// every live card machine is proven to hold those people's current zones and the current zone
// table, so that a new zone never silently gives them its hours. Both operations run in an
// immediate transaction of their own, or inside the caller's when one is open.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/sqlite.h"

namespace timezones {

// The card machine was just proven to hold the person with these two zones: every other retired
// number it may have held for the position is forgotten, then the release below runs.
db::Status clear_stale_zone_refs(db::Db& db, std::uint32_t user_no, std::string_view device_key, std::uint8_t zone,
                                 std::uint8_t zone2);

// When every live card machine verifiably holds the current zone table, each retired number that
// no live card machine may still hold becomes reusable.
db::Status release_retired_time_zones(db::Db& db);

}  // namespace timezones
