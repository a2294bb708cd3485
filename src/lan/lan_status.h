// What the LAN access card shows: the settings, the listener's state, the URLs with their QR
// images and the root certificate's fingerprint.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"
#include "lan/lan_https.h"

namespace lan {

// The addresses first, then the host name, then on a host without a screen the fixed name.
std::vector<std::string> lan_console_urls(const LanHostNames& names, std::uint16_t port, bool headless);

// What GET /api/lan answers beside its "ok", in name order.
base::json::Value lan_https_status(db::Db& db, const std::string& db_path);

}  // namespace lan
