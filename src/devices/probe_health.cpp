#include "devices/probe_health.h"

namespace devices {

db::Status record_probe_health(db::Db& db, std::string_view device_key, bool answered, std::string_view detail) {
  auto r = db.run(
      "INSERT INTO device_probe_health(device_key,state,detail) VALUES(?1,?2,?3) ON CONFLICT(device_key) DO UPDATE "
      "SET state=?2,detail=?3,checked_at=strftime('%Y-%m-%d %H:%M:%f','now')",
      device_key, answered ? "response" : "transport_error", detail);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace devices
