// The event queue: the oldest event or the queue status (0x25), and removal of the oldest (0x37).
#include "sim/sim_handlers.h"

namespace sim {
namespace {

constexpr std::uint8_t kHost = 0x00;
constexpr std::uint8_t kOldestEvent = 0x25;
constexpr std::uint8_t kRemoveOldest = 0x37;

void put24(Bytes& b, std::uint32_t v) {
  for (int shift : {16, 8, 0}) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::optional<Bytes> oldest_event(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  if (req.data == Bytes{0xFF, 0xFF, 0xFF}) {
    if (n.series == Series::H) return nack_body(n.node);  // the H series keeps no status
    Bytes status;
    put24(status, static_cast<std::uint32_t>(n.events.size()));
    put24(status, n.in_ptr);
    put24(status, n.out_ptr);
    status.insert(status.end(), 6, 0x00);
    return nodeless_body(status);
  }
  if (n.events.empty()) return ack_body(n.node);
  const Bytes& record = n.events.front();
  if (record.empty()) return ack_body(n.node);
  // A 22-byte record was stored under the node number it ends with.
  constexpr std::size_t kRecordedAs = 22;
  const bool renumbered = record.size() == kRecordedAs;
  Bytes body{kHost, record[0], renumbered ? record.back() : n.node};
  body.insert(body.end(), record.begin() + 1, renumbered ? record.end() - 1 : record.end());
  return body;
}

std::optional<Bytes> remove_oldest(HandlerContext& ctx, const protocol::DeviceFrame&) {
  NodeState& n = ctx.node;
  if (!n.events.empty()) {
    Bytes record = std::move(n.events.front());
    n.events.pop_front();
    n.out_ptr = (n.out_ptr + 1) & 0xFFFFFF;
    n.last_removed = record;
    ctx.record(LedgerEntry::Kind::RemovalExecuted, std::move(record));
  }
  return ack_body(n.node);
}

}  // namespace

void add_event_handlers(std::map<std::uint8_t, Handler>& table) {
  table[kOldestEvent] = oldest_event;
  table[kRemoveOldest] = remove_oldest;
}

}  // namespace sim
