// The LAN HTTPS listener of the console.
#pragma once

#include <string>

namespace server {

// Starts the LAN HTTPS listener when its certificate and port allow it.
void start_lan_https_listener(const std::string& db_path);

}  // namespace server
