// Time zones and holidays (0x2A, 0x2C).
#include "sim/sim_handlers.h"

#include <algorithm>

namespace sim {
namespace {

// Reads and writes time zones and the holiday list, telling a read by its three-byte length and
// the marker 0x52. The H series keeps both as images inside the node's parameter memory, so
// param_read and param_write reach the same bytes there. The E series keeps them in fields of
// their own. Reads are answered without a node number, and writes with an acknowledgement or a
// refusal.
constexpr std::uint8_t kTimeZone = 0x2A;
constexpr std::uint8_t kHolidays = 0x2C;
constexpr std::uint8_t kReadMarker = 0x52;
constexpr std::size_t kZoneRecord = 30;
constexpr std::size_t kHZoneBase = 0x2280, kHHolidayBase = 0x2400, kHolidayImage = 240;

Bytes memory_at(const NodeState& n, std::size_t at, std::size_t len) {
  return Bytes(n.memory.begin() + static_cast<std::ptrdiff_t>(at), n.memory.begin() + static_cast<std::ptrdiff_t>(at + len));
}

std::optional<Bytes> time_zone(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  const Bytes& d = req.data;
  if (d.size() < 3 || d[1] != 0x01) return nack_body(n.node);
  const std::uint8_t index = d[0];
  // H-series zones lie 32 bytes apart, so index 3 starts at 0x22E0. A read returns the first 30
  // bytes of the slot, while a write must supply all 32.
  const std::size_t h_at = kHZoneBase + 32 * std::size_t{index};
  if (d.size() == 3 && d[2] == kReadMarker) {
    if (n.series == Series::H) return nodeless_body(memory_at(n, h_at, kZoneRecord));
    auto it = n.zones.find(index);
    return nodeless_body(it == n.zones.end() ? Bytes(kZoneRecord, 0) : Bytes(it->second.begin(), it->second.end()));
  }
  if (n.series == Series::H) {
    if (d.size() != 2 + 32 || h_at + 32 > n.memory.size()) return nack_body(n.node);
    if (!n.ignore_writes) std::copy(d.begin() + 2, d.end(), n.memory.begin() + static_cast<std::ptrdiff_t>(h_at));
    return ack_body(n.node);
  }
  // E-series zones are written with 30 bytes, the same length that is read back.
  if (d.size() != 2 + kZoneRecord) return nack_body(n.node);
  if (!n.ignore_writes) std::copy(d.begin() + 2, d.end(), n.zones[index].begin());
  return ack_body(n.node);
}

std::optional<Bytes> holidays(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  const Bytes& d = req.data;
  if (d.size() < 3) return nack_body(n.node);
  if (d.size() == 3 && d[0] == 0x00 && d[2] == kReadMarker) {
    // Two bytes per date, capped at the image size: 10 dates give 20 bytes, and 200 give 240
    // instead of 400.
    const std::size_t len = std::min<std::size_t>(2 * std::size_t{d[1]}, kHolidayImage);
    if (n.series == Series::H) return nodeless_body(memory_at(n, kHHolidayBase, len));
    return nodeless_body(Bytes(n.holidays.begin(), n.holidays.begin() + static_cast<std::ptrdiff_t>(len)));
  }
  if (n.series == Series::H) {
    // A chunk: first date number, number of dates, their bytes.
    const std::size_t at = 2 * std::size_t{d[0]};
    // A chunk may end exactly at the image's end: 20 dates from number 100 reach 200 + 40 = 240
    // and fit, while 21 are refused. Chunk lengths are even, so none can be mistaken for the
    // three-byte read.
    if (d.size() != 2 + 2 * std::size_t{d[1]} || at + 2 * d[1] > kHolidayImage) return nack_body(n.node);
    if (!n.ignore_writes) {
      std::copy(d.begin() + 2, d.end(), n.memory.begin() + static_cast<std::ptrdiff_t>(kHHolidayBase + at));
    }
    return ack_body(n.node);
  }
  // The E series takes the list only as a whole: start 0, 120 dates and their 240 bytes.
  if (d[0] != 0x00 || d[1] != 120 || d.size() != 2 + kHolidayImage) return nack_body(n.node);
  if (!n.ignore_writes) n.holidays.assign(d.begin() + 2, d.end());
  return ack_body(n.node);
}

}  // namespace

void add_zone_handlers(std::map<std::uint8_t, Handler>& table) {
  table[kTimeZone] = time_zone;
  table[kHolidays] = holidays;
}

}  // namespace sim
