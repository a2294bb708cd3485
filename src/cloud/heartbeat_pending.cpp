#include "cloud/heartbeat.h"

namespace cloud {

// Filled by cloud services: until then no heartbeat is posted.
void send_heartbeat(const std::string&) {}

}  // namespace cloud
