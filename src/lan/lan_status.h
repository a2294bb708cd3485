// What the LAN access card shows: the settings, the listener's state, the URLs with their QR
// images and the root certificate's fingerprint.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "lan/lan_https.h"

namespace lan {

// The addresses first, then the host name, then on a host without a screen the fixed name.
std::vector<std::string> lan_console_urls(const LanHostNames& names, std::uint16_t port, bool headless);

// The JSON text of GET /api/lan.
std::string lan_https_status(db::Db& db, const std::string& db_path);

}  // namespace lan
