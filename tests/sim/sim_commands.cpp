// The card machine's side of the commands, one handler per command code.
#include "sim/sim.h"

#include "sim/sim_handlers.h"

namespace sim {
namespace {

// Builds the reply bodies, event records and wire frames that the command handlers share, and
// assembles the handler table. A handler returns a body that starts with the host address; the
// frame functions then put a head and length before it and two check bytes after it. The two clock
// commands are handled here directly, and the other families add themselves to the table by
// command code.
constexpr std::uint8_t kHost = 0x00;
constexpr std::uint8_t kClockSet = 0x23;
constexpr std::uint8_t kClockRead = 0x24;

// The first check byte is the XOR of the body started at 0xFF; the second is the low byte of the
// body's sum plus that XOR. For the body 00 25 01 the XOR is DB and the sum 26 + DB = 101, so DB
// 01 is appended. body_at keeps the head and length out of both.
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

// Seven bytes in wire order, kept as they came.
std::optional<Bytes> clock_set(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  // The exact length is required because the copy below writes straight into the clock's storage.
  if (req.data.size() != ctx.node.clock.size()) return nack_body(ctx.node.node);
  if (!ctx.node.ignore_writes) std::copy(req.data.begin(), req.data.end(), ctx.node.clock.begin());
  return ack_body(ctx.node.node);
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

// For replies that carry no node number, such as aliases, time zones and the queue status: the
// data starts one byte earlier than in data_body.
Bytes nodeless_body(const Bytes& data) {
  Bytes body;
  body.reserve(2 + data.size());
  body.push_back(kHost);
  body.push_back(protocol::kReplyData);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

Bytes nack_body(std::uint8_t node) { return {kHost, kReplyNack, node}; }

// Laid out as the event's data with the function code in the node's place.
Bytes make_event(const SimEvent& e) {
  Bytes r(21, 0);
  r[0] = e.func_code;
  const std::uint8_t head[] = {e.second, e.minute, e.hour, e.weekday, e.day, e.month, e.year, e.door};
  std::copy(std::begin(head), std::end(head), r.begin() + 1);
  r[9] = static_cast<std::uint8_t>(e.user >> 8);
  r[10] = static_cast<std::uint8_t>(e.user);
  r[12] = e.detail;
  // The card number is split in two halves: 0x12345678 puts 12 34 at offsets 15 and 16, and 56 78
  // at 19 and 20. Offsets not assigned here stay zero.
  r[15] = static_cast<std::uint8_t>(e.card >> 24);
  r[16] = static_cast<std::uint8_t>(e.card >> 16);
  r[19] = static_cast<std::uint8_t>(e.card >> 8);
  r[20] = static_cast<std::uint8_t>(e.card);
  return r;
}

Bytes make_event_recorded_as(const SimEvent& e, std::uint8_t node) {
  Bytes r = make_event(e);
  // The extra byte makes the record 22 bytes long, and that length is how oldest_event knows to
  // answer with this node number instead of the current one.
  r.push_back(node);
  return r;
}

Bytes short_frame_of(const Bytes& body) {
  Bytes frame;
  frame.reserve(body.size() + 4);
  frame.push_back(0x7E);
  // The length counts the body and both check bytes. It has one byte here, so the body may be at
  // most 253 bytes long.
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
  // Two length bytes, high first: a 300-byte body gives 302, sent as 01 2E. The checks then start
  // at offset 6, after the four head bytes and this length.
  frame.push_back(static_cast<std::uint8_t>(len >> 8));
  frame.push_back(static_cast<std::uint8_t>(len));
  frame.insert(frame.end(), body.begin(), body.end());
  add_checks(frame, 6);
  return frame;
}

std::map<std::uint8_t, Handler> default_handlers() {
  std::map<std::uint8_t, Handler> table{
      {kClockSet, clock_set},
      {kClockRead, clock_read},
  };
  // These functions assign by key, so a family that reuses a code replaces the handler entered
  // before it.
  add_param_handlers(table);
  add_person_handlers(table);
  add_zone_handlers(table);
  add_event_handlers(table);
  add_biometric_handlers(table);
  return table;
}

}  // namespace sim
