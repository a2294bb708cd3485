#include "router/hooks.h"

namespace router::hooks {

std::string current_remote_host() { return {}; }  // remote-access connector: not built yet

std::optional<std::string> lan_certificate_host(const std::string&) { return std::nullopt; }  // LAN HTTPS: not built yet

std::optional<std::string> lan_announced_name() { return std::nullopt; }  // LAN name responder: not built yet

std::string hardware_code() { return {}; }  // cloud services: not built yet

bool cloud_state_loads(const std::string&) { return false; }  // cloud services: not built yet; no cloud.json

// Card-machine records: not built yet; their query.
db::Result<std::vector<ActiveDevice>> list_active_devices(db::Db& db) {
  auto rows = db.query_rows("SELECT address,node FROM configured_devices WHERE retired_at IS NULL ORDER BY device_key");
  if (!rows) return std::unexpected(rows.error());
  std::vector<ActiveDevice> out;
  for (const auto& r : *rows) out.push_back({r[0].s, static_cast<int>(r[1].i)});
  return out;
}

auth::ApproverMap approver_map(db::Db&) { return {}; }  // approval routing: not built yet

bool has_power_saver_h_devices(db::Db&) { return false; }  // card-machine records: not built yet

// Members: not built yet; these are the terms of the default member settings.
web::json::Value member_terms(db::Db&) {
  web::json::Object terms;
  terms["expire"] = "到期日";
  terms["join"] = "入會日";
  terms["member"] = "會員";
  terms["plan"] = "會員方案";
  return web::json::Value(std::move(terms));
}

}  // namespace router::hooks
