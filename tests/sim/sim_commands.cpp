// The card machine's side of the commands, one handler per command code.
#include "sim/sim.h"

namespace sim {
namespace {

constexpr std::uint8_t kHost = 0x00;
constexpr std::uint8_t kClockRead = 0x24;

void add_checks(Bytes& frame, std::size_t body_at) {
  std::uint8_t x = 0xFF;
  unsigned sum = 0;
  for (std::size_t i = body_at; i < frame.size(); ++i) {
    x ^= frame[i];
    sum += frame[i];
  }
  frame.push_back(x);
  frame.push_back(static_cast<std::uint8_t>(sum + x));
}

std::optional<Bytes> clock_read(HandlerContext& ctx, const protocol::DeviceFrame&) {
  return data_body(ctx.node.node, Bytes(ctx.node.clock.begin(), ctx.node.clock.end()));
}

}  // namespace

Bytes ack_body(std::uint8_t node) { return {kHost, protocol::kReplyAck, node}; }

// Built by appending to a reserved buffer (GCC 12 warns falsely on insert after a braced start).
Bytes data_body(std::uint8_t node, const Bytes& data) {
  Bytes body;
  body.reserve(3 + data.size());
  for (std::uint8_t b : {kHost, protocol::kReplyData, node}) body.push_back(b);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

Bytes short_frame_of(const Bytes& body) {
  Bytes frame;
  frame.reserve(body.size() + 4);
  frame.push_back(0x7E);
  frame.push_back(static_cast<std::uint8_t>(body.size() + 2));
  frame.insert(frame.end(), body.begin(), body.end());
  add_checks(frame, 2);
  return frame;
}

Bytes extended_frame_of(const Bytes& body) {
  const std::size_t len = body.size() + 2;
  Bytes frame;
  frame.reserve(body.size() + 8);
  for (std::uint8_t b : {0xFF, 0x00, 0x5A, 0xA5}) frame.push_back(b);
  frame.push_back(static_cast<std::uint8_t>(len >> 8));
  frame.push_back(static_cast<std::uint8_t>(len));
  frame.insert(frame.end(), body.begin(), body.end());
  add_checks(frame, 6);
  return frame;
}

std::map<std::uint8_t, Handler> default_handlers() {
  return {
      {kClockRead, clock_read},
  };
}

}  // namespace sim
