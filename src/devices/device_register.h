// The register of card machines (`configured_devices`) and its small readers and writers. Every
// function works on the caller's connection; refusals are returned as their user texts and
// database errors as their error text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/device_records.h"
#include "devices/endpoints.h"

namespace devices {

// One `configured_devices` row.
struct DeviceConfig {
  std::string device_key;
  std::string address;  // endpoint
  std::uint8_t node = 0;
  std::string name;
  std::optional<std::string> retired_at;  // none while in service
  std::string model = "E";                // "E" or "H"
  std::string area;                       // a power saver's floor
  std::string door_name;                  // a power saver's room number
  std::string direction = "single";       // "single", "in" or "out"
  bool apply_target = true;
  bool power_saver = false;
  bool model_confirmed = true;
};

// Every row, in the device list's order (area, name, device key, by bytes).
db::Result<std::vector<DeviceConfig>> load_device_configs(db::Db& db);

// "E" or "H"; "E" for a missing row or any error.
std::string device_model(db::Db& db, std::string_view device_key);

// Whether an H-series power saver is in service; false on any error.
bool has_power_saver_h_devices(db::Db& db);

// Door name (trimmed, at most 60 characters) and direction ("single", "in", "out", exact).
// Callers bump the live-change sequence after success.
base::Outcome<void> save_door_name_direction(db::Db& db, std::string_view device_key, std::string_view door_name,
                                             std::string_view direction);

// Resumes a retired card machine whose model is confirmed, then bumps the live-change sequence.
base::Outcome<void> enable_device(db::Db& db, std::string_view device_key);

// The last clock read of a card machine; drift is its clock minus the host's, in seconds.
db::Status record_device_clock(db::Db& db, std::string_view device_key, std::optional<std::int64_t> drift,
                               std::string_view device_time);


// A card machine given at start: endpoint text and node number.
struct StartDevice {
  std::string endpoint;
  int node = 0;
};

// Refusal of a start-up card machine whose node is not 1 to 254.
inline constexpr const char* kStartNodeRefusal = "啟動參數站號須為 1~254";

// Makes sure the device meta row exists and stores the start-up card machines (insert or ignore).
db::Status seed_configured_devices(db::Db& db, const std::vector<StartDevice>& devices);

}  // namespace devices
