#include "machine_console/reach_checks.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "base/json.h"
#include "devices/device_register.h"
#include "devices/endpoints.h"
#include "devices/probe_health.h"
#include "devices/reachability.h"
#include "protocol/branch_link.h"
#include "protocol/exchange.h"
#include "protocol/model_probe.h"
#include "protocol/transport.h"

namespace machine_console {
namespace {

constexpr std::string_view kNoDeviceText = "找不到這台卡機";
constexpr std::string_view kBranchPingText = "分店的卡機無法從總公司 ping";
constexpr std::string_view kSerialPingText = "USB 卡機請用「偵測型號／站號」測試連線";
using devices::kSerialSilentText;
constexpr std::string_view kNetworkSilentText = "無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。";
constexpr std::string_view kNotStoredText = "測試已完成，但無法保存結果：";


bool is_branch_host(std::string_view host) { return host.starts_with('b') && host.find('/') != std::string_view::npos; }

// The lead members, then "reply" and, with a reply, "ms".
base::json::Value reply_members(base::json::Members members, const std::optional<std::uint32_t>& ms) {
  members.emplace_back("reply", ms.has_value());
  if (ms) members.emplace_back("ms", *ms);
  return base::json::ordered(std::move(members));
}

}  // namespace

Pinger system_pinger() {
  return [](std::string_view host) { return devices::ping_echo_time(host); };
}

std::string endpoint_host(std::string_view address) {
  std::string_view host = address;
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

base::Outcome<base::Document> ping_devices(db::Db& db, const Pinger& ping) {
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  std::vector<std::string> hosts;
  for (const auto& d : *active) {
    if (protocol::parse_branch_address(d.address) || protocol::is_serial_port_name(d.address)) continue;
    hosts.push_back(endpoint_host(d.address));
  }
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());

  std::vector<base::Outcome<std::optional<std::uint32_t>>> outcomes(hosts.size());
  for (std::size_t first = 0; first < hosts.size(); first += kPingBatch) {
    const std::size_t end = std::min(hosts.size(), first + kPingBatch);
    std::vector<std::jthread> batch;
    for (std::size_t i = first; i < end; ++i) {
      batch.emplace_back([&, i] { outcomes[i] = ping(hosts[i]); });
    }
  }
  base::json::Array results;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const base::Outcome<std::optional<std::uint32_t>>& o = outcomes[i];
    if (!o) {
      results.push_back(base::json::ordered({{"host", hosts[i]}, {"reply", false}, {"error", o.error().text}}));
    } else {
      results.push_back(reply_members({{"host", hosts[i]}}, *o));
    }
  }
  return base::answer_with_ok(true, base::json::ordered({{"results", std::move(results)}}));
}

MachineAsk system_machine_ask() {
  return [](std::string_view address, std::uint8_t node) -> std::optional<std::string> {
    auto probed = protocol::probe_device_model(address, node, protocol::kProbeTimeout);
    if (!probed || !*probed) return std::nullopt;
    return (*probed)->detail;
  };
}

base::Outcome<base::Document> ping_device(db::Db& db, std::string_view key, const Pinger& ping,
                                       const MachineAsk& ask) {
  auto rows = db.query_rows("SELECT address,node FROM configured_devices WHERE device_key=?1", key);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::not_found, kNoDeviceText);
  const std::string address = rows->front()[0].s;
  const std::string host = endpoint_host(address);
  if (is_branch_host(host)) return base::refuse(base::RefusalKind::invalid_input, kBranchPingText);
  if (protocol::is_serial_port_name(host)) return base::refuse(base::RefusalKind::invalid_input, kSerialPingText);
  auto outcome = ping(host);
  if (!outcome) return std::unexpected(outcome.error());
  const auto info = ask(address, static_cast<std::uint8_t>(rows->front()[1].i));
  const std::string_view silent = outcome->has_value() ? kAddressAnswersMachineSilentText : kNetworkSilentText;
  auto stored = devices::record_probe_health(db, key, info.has_value(), info ? *info : std::string(silent));
  if (!stored) return db::refused(stored.error());
  base::json::Members members{{"reply", outcome->has_value()}};
  if (*outcome) members.emplace_back("ms", **outcome);
  members.emplace_back("answered", info.has_value());
  if (info) members.emplace_back("info", *info);
  return base::answer_with_ok(true, base::json::ordered(std::move(members)));
}

base::Outcome<base::Document> test_device(db::Db& db, const devices::TransportForm& form) {
  auto ep = devices::parse_device_transport(form);
  if (!ep) return std::unexpected(ep.error());
  auto probed = protocol::probe_device_model(ep->address, ep->node, protocol::kProbeTimeout);
  std::optional<protocol::ModelProbe> found = probed && *probed ? std::optional(**probed) : std::nullopt;
  const std::string failure(protocol::is_serial_port_name(ep->address) ? kSerialSilentText : kNetworkSilentText);
  auto stored = devices::record_probe_health(db, devices::format_device_key(ep->address, ep->node), found.has_value(),
                                    found ? found->detail : failure);
  if (!stored) return base::refuse(base::RefusalKind::storage, std::string(kNotStoredText) + stored.error().display());
  if (!found) return base::refuse(base::RefusalKind::unavailable, failure);
  return base::answer_with_ok(
      true, base::json::ordered({{"node", static_cast<unsigned>(ep->node)}, {"model", found->family}, {"info", found->detail}}));
}

}  // namespace machine_console
