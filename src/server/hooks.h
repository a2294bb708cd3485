// Calls from the web server into subsystems that are not part of this build yet. Each hook has
// the shape its subsystem will give it; until then it does the least that keeps the console
// correct.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "server/server.h"

namespace server::hooks {

// LAN HTTPS settings (remote access and LAN subsystem): the LAN port, 8443 while unset.
std::uint16_t lan_https_port(db::Db& db);

// The LAN HTTPS listener thread (remote access and LAN subsystem).
void start_lan_https_listener(const std::string& db_path);

// The worker for delayed person deletions (service host, rules of the people subsystem).
void start_pending_deletion_worker(const std::string& db_path);

}  // namespace server::hooks
