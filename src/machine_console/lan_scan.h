// Finding card machines before they are registered: the probe of one endpoint from the
// card-machine form, and the search of a /24 network for card machines on a TCP port. Both only
// send the model probe and open no database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "devices/endpoints.h"

namespace machine_console {

// POST /api/device/probe: {"ok":true,"node","model","info"}, or the refusal.
base::Outcome<base::Document> probe_device(const devices::TransportForm& form);

// The search: `subnet` the first three numbers as typed (the host's own network when blank), the
// TCP port (1621 when none) and the station range (1 to 8 when none; 0 counts as 1, 255 as 254).
struct LanScan {
  std::string subnet;
  std::optional<std::uint16_t> port;
  std::optional<std::uint8_t> node_from, node_to;
};

// POST /api/devices/scan: {"ok":true,"subnet","port","count","results":[…]}, or the refusal.
// `active` marks the results that are registered card machines in service.
base::Outcome<base::Document> scan_subnet(const LanScan& scan, const std::vector<devices::Endpoint>& active);

}  // namespace machine_console
