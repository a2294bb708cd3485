// The LAN HTTPS console: its port setting, its certificate's host name and the name the local name
// responder announces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace lan {

// The LAN HTTPS port setting (8443 while unset).
std::uint16_t lan_https_port(db::Db& db);

// The host name of the LAN certificate kept beside the database, when there is one.
std::optional<std::string> lan_certificate_host(const std::string& db_path);

// The name the local name responder announces, while it runs.
std::optional<std::string> lan_announced_name();

}  // namespace lan
