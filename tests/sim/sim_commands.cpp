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

Bytes data_body(std::uint8_t node, const Bytes& data) {
  Bytes body{kHost, protocol::kReplyData, node};
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

Bytes short_frame_of(const Bytes& body) {
  Bytes frame{0x7E, static_cast<std::uint8_t>(body.size() + 2)};
  frame.insert(frame.end(), body.begin(), body.end());
  add_checks(frame, 2);
  return frame;
}

Bytes extended_frame_of(const Bytes& body) {
  const std::size_t len = body.size() + 2;
  Bytes frame{0xFF, 0x00, 0x5A, 0xA5, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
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
