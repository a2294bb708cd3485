#include "router/hooks.h"

namespace router::hooks {

std::string current_remote_host() { return {}; }  // remote-access connector: not built yet

std::optional<std::string> lan_certificate_host(const std::string&) { return std::nullopt; }  // LAN HTTPS: not built yet

std::optional<std::string> lan_announced_name() { return std::nullopt; }  // LAN name responder: not built yet

std::string hardware_code() { return {}; }  // cloud services: not built yet

bool cloud_state_loads(const std::string&) { return false; }  // cloud services: not built yet; no cloud.json

}  // namespace router::hooks
