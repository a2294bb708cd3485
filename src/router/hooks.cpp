#include "router/hooks.h"

namespace router::hooks {

std::string current_remote_host() { return {}; }  // remote-access connector: not built yet

std::optional<std::string> lan_certificate_host(const std::string&) { return std::nullopt; }  // LAN HTTPS: not built yet

std::optional<std::string> lan_announced_name() { return std::nullopt; }  // LAN name responder: not built yet

std::string hardware_code() { return {}; }  // cloud services: not built yet

bool cloud_state_loads(const std::string&) { return false; }  // cloud services: not built yet; no cloud.json

auth::ApproverMap approver_map(db::Db&) { return {}; }  // approval routing: not built yet

// Members: not built yet; these are the terms of the default member settings.
base::json::Value member_terms(db::Db&) {
  base::json::Object terms;
  terms["expire"] = "到期日";
  terms["join"] = "入會日";
  terms["member"] = "會員";
  terms["plan"] = "會員方案";
  return base::json::Value(std::move(terms));
}

}  // namespace router::hooks
