#include "cloud/cloud_state.h"

namespace cloud {

// Filled by the cloud services: no hardware code is computed yet.
std::string hardware_code() { return {}; }

// Filled by the cloud services: no cloud.json is written yet.
bool cloud_state_loads(const std::string&) { return false; }

}  // namespace cloud
