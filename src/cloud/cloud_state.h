// The cloud state of this site (`cloud.json` beside the database) and the machine's identity.
#pragma once

#include <string>

namespace cloud {

// The hardware code that identifies this machine to the central cloud service.
std::string hardware_code();

// True when the cloud state file beside the database can be read.
bool cloud_state_loads(const std::string& db_path);

}  // namespace cloud
