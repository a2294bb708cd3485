// The fingerprints of the time-zone table and of the upcoming holidays as a card machine holds
// them: what the apply queue compares with what it read back, and what tells a retired zone
// number that every card machine holds the current table.
#pragma once

#include <string>
#include <vector>

#include "timezones/holidays.h"
#include "timezones/zones.h"

namespace timezones {

// Of "tz-v1|" and the zones in ascending number; of "hol-v2|" and the upcoming (month, day)s.
std::string time_zone_fingerprint(const std::vector<Zone>& zones);
std::string holiday_fingerprint(const std::vector<MonthDay>& dates);

}  // namespace timezones
