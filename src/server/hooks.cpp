#include "server/hooks.h"

namespace server::hooks {

std::uint16_t lan_https_port(db::Db&) { return 8443; }  // LAN HTTPS settings: not built yet

void start_lan_https_listener(const std::string&) {}  // LAN HTTPS listener: not built yet

void start_pending_deletion_worker(const std::string&) {}  // delayed person deletions: not built yet

}  // namespace server::hooks
