// The heartbeat to the central cloud service, as the housekeeping loop sends it.
#pragma once

#include <string>

namespace cloud {

// Posts the heartbeat and records `last_try` and `last_error` (and on success `last_ok` and the
// answer) in the cloud state; the caller does not look at the outcome.
void send_heartbeat(const std::string& db_path);

}  // namespace cloud
