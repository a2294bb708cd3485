#include "protocol/branch_link.h"

#include <charconv>
#include <mutex>

namespace protocol {
namespace {

std::mutex relay_mutex;
BranchRelay installed_relay;

BranchRelay current_relay() {
  std::lock_guard lock(relay_mutex);
  return installed_relay;
}

}  // namespace

std::optional<BranchAddress> parse_branch_address(std::string_view endpoint) {
  if (!endpoint.starts_with('b')) return std::nullopt;
  auto slash = endpoint.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto digits = endpoint.substr(1, slash - 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes "-" but not "+"
  std::int64_t id = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || p != digits.data() + digits.size() || id < 1) return std::nullopt;
  return BranchAddress{id, std::string(endpoint.substr(slash + 1))};
}

void set_branch_relay(BranchRelay relay) {
  std::lock_guard lock(relay_mutex);
  installed_relay = std::move(relay);
}

base::IoResult<TransportReply> branch_tunnel_exchange(std::string_view endpoint, ByteView request, Timeout timeout,
                                                const ReplyEnd& end) {
  auto where = parse_branch_address(endpoint);
  if (!where) return open_transport(endpoint, request, timeout, end);
  auto relay = current_relay();
  if (!relay) return std::unexpected(base::io_error(base::IoErrorKind::NotConnected, std::string(kBranchOfflineText)));
  return relay(*where, request, timeout, end);
}

}  // namespace protocol
