#include "server/lan_listener.h"

namespace server {

// Filled by the LAN HTTPS listener: no LAN listener is started yet.
void start_lan_https_listener(const std::string&) {}

}  // namespace server
