// The LAN HTTPS listener of the console.
#pragma once

#include <string>

namespace server {

// Starts the LAN HTTPS supervisor thread, once per process; it follows the two LAN settings.
void start_lan_https_listener(const std::string& db_path);

}  // namespace server
