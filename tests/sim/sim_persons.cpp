// Person records and aliases (0x83, 0x87, 0x2E).
#include "sim/sim_handlers.h"

#include <algorithm>

namespace sim {
namespace {

// Stores and returns person records and alias names in maps on the node, keyed by a 16-bit
// position. The two series use separate maps and record sizes, so the handlers branch on the
// series before they interpret the data. Writes are checked as a whole before anything is stored,
// and reads fill unknown positions with blanks so that the answer keeps its fixed spacing.
constexpr std::uint8_t kPersonWrite = 0x83;
constexpr std::uint8_t kPersonRead = 0x87;
constexpr std::uint8_t kAlias = 0x2E;
constexpr std::size_t kRecordE = 26, kReadRecordE = 24, kRecordH = 8, kName = 16;

std::optional<Bytes> person_write(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  const Bytes& d = req.data;
  if (n.series == Series::H) {
    if (d.size() != 2 + kRecordH) return nack_body(n.node);
    if (!n.ignore_writes) std::copy(d.begin() + 2, d.end(), n.persons_h[be16_at(d, 0)].begin());
    return ack_body(n.node);
  }
  // One to nine records of 26 bytes follow the count, so two records make 53 bytes. Checking the
  // total first means a bad request stores none of them.
  if (d.empty() || d[0] < 1 || d[0] > 9 || d.size() != 1 + d[0] * kRecordE) return nack_body(n.node);
  // Returns before the loop because indexing the map would create an entry even without a copy.
  if (n.ignore_writes) return ack_body(n.node);
  for (std::size_t i = 0; i < d[0]; ++i) {
    const std::size_t at = 1 + i * kRecordE;
    auto& stored = n.persons_e[be16_at(d, at)];
    // The two position bytes become the key and the other 24 are stored, which is why a read
    // record is shorter than a written one. If a position occurs twice in a request, the later
    // record stays.
    std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(at + 2), kReadRecordE, stored.begin());
  }
  return ack_body(n.node);
}

std::optional<Bytes> person_read(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  const Bytes& d = req.data;
  if (d.size() != 3 || d[2] == 0) return nack_body(n.node);
  const std::uint16_t first = be16_at(d, 0);
  std::size_t count = d[2];
  Bytes out;
  if (n.series == Series::H) {
    if (count > 1 && !n.h_multi_read) count = 1;  // this firmware answers one record only
    for (std::size_t i = 0; i < count; ++i) {
      // The cast wraps the position, so the record after 65535 is position 0.
      auto it = n.persons_h.find(static_cast<std::uint16_t>(first + i));
      if (it == n.persons_h.end()) {
        out.insert(out.end(), kRecordH, 0x00);
      } else {
        out.insert(out.end(), it->second.begin(), it->second.end());
      }
    }
    return data_body(n.node, out);
  }
  for (std::size_t i = 0; i < count; ++i) {
    auto it = n.persons_e.find(static_cast<std::uint16_t>(first + i));
    if (it == n.persons_e.end()) {
      // An unknown position still takes 24 bytes. The answer carries no positions, so a record is
      // found by its place alone.
      out.insert(out.end(), kReadRecordE, 0x00);
    } else {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
  }
  return data_body(n.node, out);
}

std::optional<Bytes> alias(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  const Bytes& d = req.data;
  // The H series has no alias field.
  if (n.series == Series::H || d.size() < 4 || d[0] != 0x00 || d[3] == 0) return nack_body(n.node);
  const std::uint16_t first = be16_at(d, 1);
  const std::size_t count = d[3];
  // Length alone separates a read from a write. A zero count was refused above, so a write cannot
  // shrink to these four bytes.
  if (d.size() == 4) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
      auto it = n.aliases.find(static_cast<std::uint16_t>(first + i));
      if (it == n.aliases.end()) {
        // Missing names are filled with spaces, not with zeros as missing person records are.
        out.insert(out.end(), kName, 0x20);
      } else {
        out.insert(out.end(), it->second.begin(), it->second.end());
      }
    }
    return nodeless_body(out);
  }
  // With a count of 2 the request must be 4 + 32 = 36 bytes, so the copies below stay within it.
  if (d.size() != 4 + count * kName) return nack_body(n.node);
  if (!n.ignore_writes) {
    for (std::size_t i = 0; i < count; ++i) {
      std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(4 + i * kName), kName,
                  n.aliases[static_cast<std::uint16_t>(first + i)].begin());
    }
  }
  return ack_body(n.node);
}

}  // namespace

void add_person_handlers(std::map<std::uint8_t, Handler>& table) {
  table[kPersonWrite] = person_write;
  table[kPersonRead] = person_read;
  table[kAlias] = alias;
}

}  // namespace sim
