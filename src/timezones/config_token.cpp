/*
 * Hashes the zone list and the holiday list into one token, so that a change in either changes it;
 * a failed read returns its error.
 */
#include "timezones/config_token.h"

#include "crypto/sha256.h"
#include "timezones/holiday_list.h"
#include "timezones/zones.h"

namespace timezones {

db::Result<std::string> device_sync_config_token(db::Db& db) {
  auto zones = timezones::list_time_zones(db);
  if (!zones) return std::unexpected(zones.error());
  auto holidays = timezones::holiday_dates_json(db);
  if (!holidays) return std::unexpected(holidays.error());
  return crypto::sha256_hex("device-sync-config-v1|" + *zones + "|" + *holidays);
}

}  // namespace timezones
