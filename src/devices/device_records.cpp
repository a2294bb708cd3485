/*
 * Lists the machines in service, finds one by its device key and gives its door label.
 */
#include "devices/device_records.h"

namespace devices {

std::string format_device_key(const ActiveDevice& device) { return format_device_key(device.address, device.node); }

db::Result<std::vector<ActiveDevice>> list_active_devices(db::Db& db) {
  auto rows = db.query_rows("SELECT address,node FROM configured_devices WHERE retired_at IS NULL ORDER BY device_key");
  if (!rows) return std::unexpected(rows.error());
  std::vector<ActiveDevice> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back({std::move(r[0].s), static_cast<std::uint8_t>(r[1].i)});
  return out;
}

// Rebuilds each key from address and node, so a key in another spelling does not match.
std::optional<ActiveDevice> find_active_device(const std::vector<ActiveDevice>& active, std::string_view key) {
  for (const auto& d : active) {
    if (format_device_key(d) == key) return d;
  }
  return std::nullopt;
}

std::string device_door_label(db::Db& db, std::string_view device_key) {
  // NULLIF turns an empty door name into NULL, so COALESCE falls through to the machine's name.
  auto label =
      db.query_text("SELECT COALESCE(NULLIF(door_name,''),name) FROM configured_devices WHERE device_key=?1", device_key);
  if (!label || !*label) return std::string(device_key);
  return **label;
}

}  // namespace devices
