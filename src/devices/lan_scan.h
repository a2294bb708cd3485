// Finding card machines before they are registered: the probe of one endpoint from the
// card-machine form, and the search of a /24 network for card machines on a TCP port. Both only
// send the model probe and open no database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "devices/endpoints.h"

namespace devices {

// POST /api/device/probe: {"ok":true,"node","model","info"}, or the refusal text.
base::Outcome<std::string> probe_device(const TransportForm& form);

// The search form's fields as typed (empty when not given): `subnet` the first three numbers (the
// host's own network when blank), `port`, and the station range.
struct ScanForm {
  std::string subnet, port, node_from, node_to;
};

// POST /api/devices/scan: {"ok":true,"subnet","port","count","results":[…]}, or the refusal text.
// `active` marks the results that are registered card machines in service.
base::Outcome<std::string> scan_subnet(const ScanForm& form, const std::vector<Endpoint>& active);

}  // namespace devices
