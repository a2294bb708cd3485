#include "remote/branch_relay.h"

#include <system_error>
#include <thread>

#include "base/net_address.h"
#include "base/parse.h"
#include "branch/link_messages.h"
#include "xlsx/base64.h"

namespace remote {
namespace {

namespace json = base::json;
using protocol::TransportReply;

constexpr std::string_view kInvalidInputKind = "invalid_input";
constexpr std::string_view kOtherKind = "other";
constexpr std::string_view kNoIdText = "缺少編號";
constexpr std::string_view kNoAddrText = "缺少卡機位址";
constexpr std::string_view kAddrNotIpText = "卡機位址不是 IP:Port";
constexpr std::string_view kBadPacketText = "封包格式錯誤";
constexpr std::string_view kEmptyPacketText = "封包是空的";
constexpr std::string_view kNoTimeoutText = "缺少逾時";
constexpr std::string_view kBadUntilText = "不認得的收取方式";

// "a.b.c.d:port" or "[v6]:port" as its canonical text; none for anything else (COM3, names).
std::optional<std::string> ip_socket_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  auto ip = base::parse_ip(host);
  if (!ip || (ip->family == AF_INET) == text.starts_with('[')) return std::nullopt;
  if (port.empty() || port.starts_with('+')) return std::nullopt;
  auto number = base::parse_u16(port);
  if (!number) return std::nullopt;
  return base::socket_address_text(base::SocketAddress{*ip, *number});
}

std::string_view end_text(TransportReply::End end) {
  switch (end) {
    case TransportReply::End::Done: return "done";
    case TransportReply::End::Eof: return "eof";
    case TransportReply::End::Timeout: return "timeout";
    case TransportReply::End::Overflow: return "overflow";
    case TransportReply::End::Failed: return "failed";
  }
  return "failed";
}

}  // namespace

json::Value unsent_relay_reply(std::uint64_t id, std::string_view kind, std::string_view msg) {
  return json::Object{{"t", "r"}, {"id", id}, {"sent", false}, {"kind", kind}, {"msg", msg}};
}

std::variant<RelayRequest, json::Value> read_relay_request(const json::Value& message) {
  const auto id = branch::integer_member(message, "id");
  if (!id) return unsent_relay_reply(0, kInvalidInputKind, kNoIdText);
  auto refuse = [&](std::string_view text) { return unsent_relay_reply(*id, kInvalidInputKind, text); };
  const auto addr = branch::text_member(message, "addr");
  if (!addr) return refuse(kNoAddrText);
  auto canonical = ip_socket_address(*addr);
  if (!canonical) return refuse(kAddrNotIpText);
  auto packet = xlsx::decode_base64_lenient(branch::text_member(message, "pkt").value_or(""));
  if (!packet) return refuse(kBadPacketText);
  if (packet->empty()) return refuse(kEmptyPacketText);
  const auto ms = branch::integer_member(message, "ms");
  if (!ms || *ms == 0) return refuse(kNoTimeoutText);
  const auto until_text = branch::text_member(message, "until");
  const auto until = until_text ? protocol::parse_reply_end(*until_text) : std::nullopt;
  if (!until) return refuse(kBadUntilText);
  return RelayRequest{*id, std::move(*canonical), std::move(*packet),
                      std::chrono::milliseconds(std::min(*ms, kLongestRelayMs)), *until};
}

json::Value encode_relay_reply(std::uint64_t id, const base::IoResult<TransportReply>& result) {
  if (!result) return unsent_relay_reply(id, branch::relay_kind_name(result.error().kind), result.error().message);
  const std::string bytes(reinterpret_cast<const char*>(result->bytes.data()), result->bytes.size());
  json::Object reply{{"t", "r"}, {"id", id}, {"sent", true}, {"bytes", xlsx::base64_encode(bytes)},
                     {"end", end_text(result->end)}};
  if (result->end == TransportReply::End::Failed) {
    reply["kind"] = branch::relay_kind_name(result->kind);
    reply["msg"] = result->message;
  }
  return reply;
}

void RelayReplies::put(std::string reply) {
  std::lock_guard lock(m_);
  if (closed_) return;
  items_.push_back(std::move(reply));
  wake_.raise();
}

std::deque<std::string> RelayReplies::take_all() {
  std::lock_guard lock(m_);
  wake_.drain();
  return std::exchange(items_, {});
}

void RelayReplies::close() {
  std::lock_guard lock(m_);
  closed_ = true;
  items_.clear();
}

void relay_worker(const RelayRequest& request, RelayShared& shared) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.packet.data());
  auto result = protocol::open_transport(request.addr, protocol::ByteView(bytes, request.packet.size()),
                                         request.timeout, request.until);
  // The place is given back before the reply can leave: a head office that sends its next
  // request on this reply, with 64 outstanding, must not be refused.
  const std::string reply = json::dump(encode_relay_reply(request.id, result));
  shared.in_flight.fetch_sub(1);
  shared.replies.put(reply);
}

std::optional<json::Value> start_relay(RelayRequest request, const std::shared_ptr<RelayShared>& shared) {
  if (shared->in_flight.fetch_add(1) >= kMaxRelaysInFlight) {
    shared->in_flight.fetch_sub(1);
    return unsent_relay_reply(request.id, kOtherKind, kTooManyRelaysText);
  }
  const std::uint64_t id = request.id;
  try {
    std::thread([request = std::move(request), shared] { relay_worker(request, *shared); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: answered like a full house, nothing was sent.
    shared->in_flight.fetch_sub(1);
    return unsent_relay_reply(id, kOtherKind, kTooManyRelaysText);
  }
  return std::nullopt;
}

}  // namespace remote
