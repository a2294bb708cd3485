#include "protocol/model_probe.h"

#include <fmt/format.h>

#include <mutex>

#include "protocol/branch_link.h"
#include "protocol/device_session.h"
#include "protocol/reply_check.h"

namespace protocol {
namespace {

constexpr const char* kHDetail = "AR-721H／727H（H 系列）";
constexpr std::size_t kOptionBlockMin = 50;  // option block bytes after the source node
constexpr std::uint8_t kHProbeLength = 8;

const char* e_model_name(std::uint8_t type) {
  switch (type) {
    case 0xC0: return "AR-881E";
    case 0xC1: return "AR-725Ev2";
    case 0xC2: return "AR-829Ev5/837E";
    case 0xC3: return "AR-837-EF/821EFv5";
    default: return nullptr;
  }
}

// One short frame, exactly: at least 4 bytes, starting 7E, length byte + 2 bytes in all.
bool one_short_frame(const Bytes& reply) {
  return reply.size() >= 4 && reply[0] == kShortStart && reply.size() == std::size_t{reply[1]} + 2;
}

std::optional<ModelProbe> e_answer(const Bytes& reply, std::uint8_t node) {
  if (!one_short_frame(reply)) return std::nullopt;
  auto frame = check_param_reply(reply);
  if (!frame || frame->data.size() < 1 + kOptionBlockMin || frame->data[0] != node) return std::nullopt;
  const std::uint8_t type = frame->data[1];
  const char* name = e_model_name(type);
  if (!name) return std::nullopt;
  return ModelProbe{"E", fmt::format("{}（型別 0x{:02X}）", name, type)};
}

bool h_answer(const Bytes& reply, std::uint8_t node) {
  if (!one_short_frame(reply)) return false;
  auto frame = decode_short_frame(reply);
  return frame && !frame->data.empty() && frame->data[0] == node && frame->destination() == 0x00 &&
         frame->code() == kReplyData && frame->data.size() == 1 + std::size_t{kHProbeLength};
}

}  // namespace

base::IoResult<Bytes> probe_exchange(std::string_view endpoint, ByteView request, Timeout timeout) {
  auto reply = branch_tunnel_exchange(endpoint, request, timeout, ReplyEnd::short_reply());
  base::IoResult<Bytes> result;
  if (!reply) {
    result = std::unexpected(reply.error());
  } else if (reply->end == TransportReply::End::Failed && reply->bytes.empty()) {
    result = std::unexpected(base::io_error(reply->kind, std::move(reply->message)));
  } else {
    result = std::move(reply->bytes);
  }
  if (!result && !is_serial_port_name(endpoint)) return Bytes{};
  return result;
}

ProbeResult probe_device_model(std::string_view endpoint, std::uint8_t node, Timeout timeout) {
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);

  auto e_reply = probe_exchange(endpoint, encode_param_read(node, 0x00), timeout);
  if (!e_reply) return std::unexpected(e_reply.error());
  if (auto e = e_answer(*e_reply, node)) return e;

  auto h_reply = probe_exchange(endpoint, encode_eeprom_read(node, 0, kHProbeLength), timeout);
  if (!h_reply) return std::unexpected(h_reply.error());
  if (h_answer(*h_reply, node)) return ModelProbe{"H", kHDetail};
  return std::optional<ModelProbe>{};
}

ProbeResult query_controller_status(std::string_view endpoint, std::uint8_t node, Timeout timeout) {
  return probe_device_model(endpoint, node, timeout);
}

}  // namespace protocol
