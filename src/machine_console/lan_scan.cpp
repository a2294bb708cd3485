#include "machine_console/lan_scan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/reachability.h"
#include "platform/local_address.h"
#include "protocol/exchange.h"
#include "protocol/model_probe.h"
#include "workers/workers.h"

namespace machine_console {
namespace {

using namespace std::chrono_literals;

using devices::kSerialSilentText;
constexpr std::string_view kBadTransportText = "請選擇有效的卡機連線方式";
constexpr std::string_view kNetworkSilentText = "未偵測到卡機：請確認 IP／Port 正確、卡機已上電連線，站號在 1~8 範圍內。";
constexpr std::string_view kNoSubnetText = "無法自動判斷網段，請手動輸入（例如 192.168.1）";
constexpr std::string_view kSubnetFormatText = "網段格式需為三段數字，例如 192.168.1";
constexpr std::string_view kNodeRangeText = "站號範圍無效：起始站號不可大於結束站號";
constexpr std::uint16_t kDefaultPort = 1621;
constexpr int kDefaultNodeFrom = 1;
constexpr int kDefaultNodeTo = 8;
constexpr int kFallbackStations = 8;
constexpr int kScanWorkers = 32;
constexpr auto kScanConnectTimeout = 400ms;
constexpr auto kScanQueryTimeout = 900ms;

using ScanHit = workers::ScanHit<protocol::ModelProbe>;

base::Document probe_answer(std::uint8_t node, const protocol::ModelProbe& found) {
  return base::answer_with_ok(
      true, base::json::ordered({{"node", static_cast<unsigned>(node)}, {"model", found.family}, {"info", found.detail}}));
}

// A transport error counts as silence here: the scan and the network probe move on.
std::optional<protocol::ModelProbe> station_answer(const std::string& address, int node, protocol::Timeout timeout) {
  auto r = protocol::query_controller_status(address, static_cast<std::uint8_t>(node), timeout);
  if (!r || !*r) return std::nullopt;
  return **r;
}

// The first three numbers of the network, from the form or from the host's own address.
base::Outcome<std::string> scan_network(std::string_view typed) {
  std::string subnet(base::trim_space(typed));
  while (subnet.ends_with('.')) subnet.pop_back();
  if (subnet.empty()) {
    auto own = platform::outbound_ipv4_address();
    if (!own) return base::refuse(base::RefusalKind::unavailable, kNoSubnetText);
    subnet = own->substr(0, own->rfind('.'));
  }
  const auto parts = base::split(subnet, '.');
  if (parts.size() != 3) return base::refuse(base::RefusalKind::invalid_input, kSubnetFormatText);
  for (const auto& p : parts) {
    if (!base::parse_u8(p)) return base::refuse(base::RefusalKind::invalid_input, kSubnetFormatText);
  }
  return subnet;
}

int node_bound(std::optional<std::uint8_t> v, int fallback) {
  if (!v) return fallback;
  if (*v == 0) return 1;
  if (*v == 255) return 254;
  return *v;
}

std::uint32_t ipv4_order(const std::string& address) {
  const std::string host = address.substr(0, address.rfind(':'));
  std::uint32_t value = 0;
  for (const auto& part : base::split(host, '.')) value = (value << 8) | base::parse_u8(part).value_or(0);
  return value;
}

}  // namespace

base::Outcome<base::Document> probe_device(const devices::TransportForm& form) {
  const std::string_view transport = form.transport;
  if (transport == "serial") {
    auto ep = devices::parse_com_endpoint(form.branch, form.com, form.node);
    if (!ep) return std::unexpected(ep.error());
    auto r = protocol::probe_device_model(ep->address, ep->node, protocol::kProbeTimeout);
    if (!r) return base::refuse(base::RefusalKind::unavailable, r.error().message);
    if (!*r) return base::refuse(base::RefusalKind::unavailable, kSerialSilentText);
    return probe_answer(ep->node, **r);
  }
  if (!transport.empty() && transport != "tcp")
    return base::refuse(base::RefusalKind::invalid_input, kBadTransportText);
  // Only the endpoint is judged here; the station is searched below.
  auto ep = devices::build_device_endpoint(form.branch, form.host, form.port, 1);
  if (!ep) return std::unexpected(ep.error());
  std::vector<int> stations;
  if (auto asked = devices::check_node_number(form.node)) stations.push_back(*asked);
  for (int n = 1; n <= kFallbackStations; ++n) {
    if (std::find(stations.begin(), stations.end(), n) == stations.end()) stations.push_back(n);
  }
  for (int n : stations) {
    if (auto found = station_answer(ep->address, n, protocol::kProbeTimeout)) {
      return probe_answer(static_cast<std::uint8_t>(n), *found);
    }
  }
  return base::refuse(base::RefusalKind::unavailable, kNetworkSilentText);
}

base::Outcome<base::Document> scan_subnet(const LanScan& scan, const std::vector<devices::Endpoint>& active) {
  auto subnet = scan_network(scan.subnet);
  if (!subnet) return std::unexpected(subnet.error());
  const std::uint16_t port = scan.port.value_or(kDefaultPort);
  const int from = node_bound(scan.node_from, kDefaultNodeFrom);
  const int to = node_bound(scan.node_to, kDefaultNodeTo);
  if (from > to) return base::refuse(base::RefusalKind::invalid_input, kNodeRangeText);

  std::vector<std::string> hosts;
  for (int n = 1; n <= 254; ++n) hosts.push_back(fmt::format("{}.{}:{}", *subnet, n, port));
  workers::ScanAddresses addresses(std::move(hosts));
  // Room for every host and station, so that no worker ever waits on the channel.
  base::Channel<ScanHit> channel(254 * 254);
  const workers::ScanLimits limits{kScanConnectTimeout, from, to, kScanQueryTimeout};
  auto query = [](const std::string& address, int node, std::chrono::milliseconds timeout) {
    return station_answer(address, node, timeout);
  };
  {
    std::vector<std::jthread> pool;
    for (int i = 0; i < kScanWorkers; ++i) {
      pool.emplace_back([&] { workers::scan_worker<protocol::ModelProbe>(addresses, limits, query, channel); });
    }
  }
  std::vector<ScanHit> hits;
  channel.close();
  while (auto hit = channel.receive()) hits.push_back(std::move(*hit));
  // Workers finish hosts in any order; a stable sort keeps each host's stations rising.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ScanHit& a, const ScanHit& b) { return ipv4_order(a.address) < ipv4_order(b.address); });

  base::json::Array results;
  for (const auto& h : hits) {
    const bool existing = std::any_of(active.begin(), active.end(), [&](const devices::Endpoint& d) {
      return d.address == h.address && d.node == h.node;
    });
    results.push_back(base::json::ordered({{"address", h.address},
                                           {"node", h.node},
                                           {"model", h.status.family},
                                           {"info", h.status.detail},
                                           {"existing", existing}}));
  }
  const std::size_t count = results.size();
  return base::answer_with_ok(true, base::json::ordered({{"subnet", *subnet},
                                                        {"port", static_cast<unsigned>(port)},
                                                        {"count", count},
                                                        {"results", std::move(results)}}));
}

}  // namespace machine_console
