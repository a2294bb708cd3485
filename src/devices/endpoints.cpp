#include "devices/endpoints.h"

#include <fmt/format.h>

#include "protocol/transport.h"
#include "base/net_address.h"
#include "base/parse.h"
#include "base/strings.h"

namespace devices {
namespace {

constexpr const char* kNodeRangeText = "站號須為 1~254";
constexpr const char* kNodeBroadcastText = "站號須為 1~254，不使用廣播站號";
constexpr const char* kBadIpText = "請填寫有效 IPv4 或 IPv6 位址";
constexpr const char* kUnusableIpText = "不可使用未指定、廣播或多播位址";
constexpr const char* kPortRangeText = "連接埠須為 1~65535";
constexpr const char* kBadBranchText = "分店無效";
constexpr const char* kSerialBranchText = "USB 轉接器須接在這台主機上；分店卡機請使用 TCP/IP";
constexpr const char* kBadComText = "請填寫有效的 COM 埠，例如 COM3";
constexpr const char* kBadTransportText = "請選擇有效的卡機連線方式";

// Addresses that name no single card machine.
bool unusable_address(const base::IpAddress& ip) {
  const auto& b = ip.bytes;
  if (ip.family == AF_INET) {
    const bool all_zero = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    const bool all_ones = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
    return all_zero || all_ones || (b[0] & 0xF0) == 0xE0;
  }
  bool all_zero = true;
  for (auto byte : b) all_zero = all_zero && byte == 0;
  return all_zero || b[0] == 0xFF;
}

}  // namespace

std::string format_device_key(std::string_view endpoint, std::uint8_t node) {
  return fmt::format("{}@{}", endpoint, node);
}

base::Outcome<std::uint8_t> check_node_number(std::optional<std::uint32_t> n) {
  if (!n || *n > 255) return base::refuse(base::RefusalKind::invalid_input, kNodeRangeText);
  if (*n == 0 || *n == 255) return base::refuse(base::RefusalKind::invalid_input, kNodeBroadcastText);
  return static_cast<std::uint8_t>(*n);
}

base::Outcome<Endpoint> tcp_endpoint(std::string_view address, std::optional<std::uint16_t> port,
                                     std::optional<std::uint32_t> node) {
  auto ip = base::parse_ip(base::trim_space(address));
  if (!ip) return base::refuse(base::RefusalKind::invalid_input, kBadIpText);
  if (unusable_address(*ip)) return base::refuse(base::RefusalKind::invalid_input, kUnusableIpText);
  if (!port || *port == 0) return base::refuse(base::RefusalKind::invalid_input, kPortRangeText);
  auto n = check_node_number(node);
  if (!n) return std::unexpected(n.error());
  return Endpoint{base::socket_address_text({*ip, *port}), *n};
}

base::Outcome<Endpoint> build_device_endpoint(std::optional<std::int64_t> branch, std::string_view address,
                                              std::optional<std::uint16_t> port, std::optional<std::uint32_t> node) {
  auto tcp = tcp_endpoint(address, port, node);
  if (!tcp) return tcp;
  if (branch == 0) return tcp;
  if (!branch || *branch < 1) return base::refuse(base::RefusalKind::invalid_input, kBadBranchText);
  tcp->address = fmt::format("b{}/{}", *branch, tcp->address);
  return tcp;
}

base::Outcome<Endpoint> parse_com_endpoint(std::optional<std::int64_t> branch, std::string_view port,
                                           std::optional<std::uint32_t> node) {
  if (branch != 0) return base::refuse(base::RefusalKind::invalid_input, kSerialBranchText);
  auto com = protocol::normalize_serial_port(base::trim_space(port));
  if (!com) return base::refuse(base::RefusalKind::invalid_input, kBadComText);
  auto n = check_node_number(node);
  if (!n) return std::unexpected(n.error());
  return Endpoint{*com, *n};
}

base::Outcome<Endpoint> parse_device_transport(const TransportForm& form) {
  if (form.transport.empty() || form.transport == "tcp") {
    return build_device_endpoint(form.branch, form.host, form.port, form.node);
  }
  if (form.transport == "serial") return parse_com_endpoint(form.branch, form.com, form.node);
  return base::refuse(base::RefusalKind::invalid_input, kBadTransportText);
}

}  // namespace devices
