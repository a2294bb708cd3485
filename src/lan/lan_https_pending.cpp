#include "lan/lan_https.h"

namespace lan {

// Filled by the LAN HTTPS settings: until then the port is its default.
std::uint16_t lan_https_port(db::Db&) { return 8443; }

// Filled by the LAN HTTPS certificate authority: no certificate is made yet.
std::optional<std::string> lan_certificate_host(const std::string&) { return std::nullopt; }

// Filled by the local name responder: nothing is announced yet.
std::optional<std::string> lan_announced_name() { return std::nullopt; }

}  // namespace lan
