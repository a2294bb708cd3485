// Parameter blocks, parameter memory, duty tables and the door status (0x12, 0x20, 0x21).
#include "sim/sim_handlers.h"

#include <algorithm>

namespace sim {
namespace {

// Answers reads and writes of a node's configuration and the door status requests. One command
// code carries several request shapes, so the handlers tell them apart by series, length and
// leading bytes, and the order of those tests decides where shapes overlap. Numbered blocks and
// duty tables are served on the E series, while plain memory access works on both. Accepted writes
// are acknowledged even when ignore_writes leaves the state unchanged.
constexpr std::uint8_t kParamRead = 0x12;
constexpr std::uint8_t kParamWrite = 0x20;
constexpr std::uint8_t kIoStatus = 0x21;
constexpr std::size_t kMaxChunk = 32;

// Zero means the block has no usual size. param_read and param_write use that as the test for an
// unknown block.
std::size_t usual_block_size(std::uint8_t block) {
  switch (block) {
    case 0x00: return 64;
    case 0x01: return 96;
    case 0x02: return 80;
    case 0x04: return 24;
    case 0x16: return 8;
    case 0x18: return 4;
    case 0x19: return 5;
    default: return 0;
  }
}

// Creates a missing block filled with zeros at its usual size, so even a read can add an entry.
// The reference lets callers replace or resize the stored block in place.
Bytes& block_of(NodeState& n, std::uint8_t block) {
  auto it = n.blocks.find(block);
  if (it == n.blocks.end()) it = n.blocks.emplace(block, Bytes(usual_block_size(block), 0)).first;
  return it->second;
}

std::optional<Bytes> memory_read(NodeState& n, const Bytes& d) {
  // Needs three bytes of data, which param_read has checked: a big-endian address and a length
  // from 1 to 32.
  const std::size_t at = be16_at(d, 0), len = d[2];
  if (len == 0 || len > kMaxChunk || at + len > n.memory.size()) return nack_body(n.node);
  return data_body(n.node, Bytes(n.memory.begin() + static_cast<std::ptrdiff_t>(at),
                                 n.memory.begin() + static_cast<std::ptrdiff_t>(at + len)));
}

std::optional<Bytes> param_read(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  const Bytes& d = req.data;
  if (d.size() == 3) {
    // Must come before the memory read, which has the same length. On the E series 03 05 01 asks
    // for duty table 5, while 03 05 02 reads two bytes at address 0x0305.
    if (n.series == Series::E && d[0] == 0x03 && d[2] == 0x01) {
      auto it = n.duty.find(d[1]);
      return data_body(n.node, it == n.duty.end() ? Bytes(40, 0) : it->second);
    }
    return memory_read(n, d);
  }
  // The H series keeps no numbered blocks: it acknowledges the question and answers nothing.
  if (d.size() != 1 || n.series == Series::H) return ack_body(n.node);
  // Tested before block_of, so asking for an unknown block does not create an empty one. A block
  // stored under an unusual number is still answered.
  if (usual_block_size(d[0]) == 0 && !n.blocks.contains(d[0])) return ack_body(n.node);
  // A copy on purpose: the model byte put in below goes into the answer and leaves the stored
  // block as it was.
  Bytes block = block_of(n, d[0]);
  if (d[0] == 0x00 && !block.empty()) block[0] = n.ctrl_type;
  return data_body(n.node, block);
}

std::optional<Bytes> param_write(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  const Bytes& d = req.data;
  if (n.series == Series::E && d.size() >= 3 && d[0] == 0x00 && d[1] == n.node) {
    // Option block from offset 1 on; offset 0 (the model byte) is not writable.
    if (!n.ignore_writes) {
      Bytes& block = block_of(n, 0x00);
      // Two leading bytes are dropped and offset 0 is skipped, hence size minus one: a 10-byte
      // request fills offsets 1 to 8 and needs 9 bytes. A longer block keeps its tail.
      block.resize(std::max(block.size(), d.size() - 1));
      std::copy(d.begin() + 2, d.end(), block.begin() + 1);
    }
    return ack_body(n.node);
  }
  if (n.series == Series::E && d.size() == 9 && d[0] == 0x16) {
    if (!n.ignore_writes) block_of(n, 0x16) = Bytes(d.begin() + 1, d.end());
    return ack_body(n.node);
  }
  if (n.series == Series::E && d.size() == 43 && d[0] == 0x03 && d[2] == 0x01) {
    if (!n.ignore_writes) n.duty[d[1]] = Bytes(d.begin() + 3, d.end());
    return ack_body(n.node);
  }
  // Whole tables: auto-open (1), bell (2), master cards (4), Edit password (24), access mode (25).
  if (n.series == Series::E && !d.empty() && d[0] != 0x00 && d[0] != 0x16 && usual_block_size(d[0]) != 0 &&
      d.size() == 1 + usual_block_size(d[0])) {
    if (!n.ignore_writes) block_of(n, d[0]) = Bytes(d.begin() + 1, d.end());
    return ack_body(n.node);
  }
  // Reached after the E-series shapes, which therefore win when lengths agree: 18 00 02 and two
  // bytes is stored there as block 0x18, not written to address 0x1800. The third byte must equal
  // the number of bytes that follow.
  if (d.size() >= 4 && d[2] >= 1 && d[2] <= kMaxChunk && d.size() == 3u + d[2]) {
    const std::size_t at = be16_at(d, 0);
    if (at + d[2] > n.memory.size()) return nack_body(n.node);
    if (!n.ignore_writes) std::copy(d.begin() + 3, d.end(), n.memory.begin() + static_cast<std::ptrdiff_t>(at));
    return ack_body(n.node);
  }
  return nack_body(n.node);
}

std::optional<Bytes> io_status(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  if (n.series == Series::E && req.data == Bytes{0x00, 0x00}) return data_body(n.node, n.io_status);
  if (n.series == Series::H && req.data == Bytes{0x00}) return data_body(n.node, Bytes{0x00, n.door_status, 0x00, 0x00});
  // Door actions are 0x80 to 0x84. With door_replies off they get a bare acknowledgement and
  // change nothing.
  if (!n.door_replies || req.data.empty() || req.data[0] < 0x80 || req.data[0] > 0x84) return ack_body(n.node);
  const std::uint8_t action = req.data[0];
  if (n.series == Series::E) {
    if (req.data.size() != 2) return nack_body(n.node);
    // The state changes only when the second byte is zero; other values still get the current
    // status. Action 0x84 has no line below, so it too just returns the status.
    if (!n.ignore_writes && req.data[1] == 0) {
      if (action == 0x82) n.io_status[2] &= 0xFE;  // held open: the main relay unlocked
      if (action == 0x83) n.io_status[2] |= 0x01;
      if (action == 0x80) n.io_status[6] |= 0x01;
      if (action == 0x81) n.io_status[6] &= 0xFE;
    }
    return data_body(n.node, n.io_status);
  }
  if (req.data.size() != 1) return nack_body(n.node);
  if (!n.ignore_writes) {
    // Bit 0x40 follows actions 0x82 and 0x83, bit 0x10 follows 0x80 and 0x81, and the masks keep
    // the rest: 0x50 after 0x83 becomes 0x10. The reply is built afterwards and shows the new
    // value.
    if (action == 0x82) n.door_status |= 0x40;
    if (action == 0x83) n.door_status &= 0xBF;
    if (action == 0x80) n.door_status |= 0x10;
    if (action == 0x81) n.door_status &= 0xEF;
  }
  return data_body(n.node, Bytes{0x00, n.door_status, 0x00, 0x00});
}

}  // namespace

void add_param_handlers(std::map<std::uint8_t, Handler>& table) {
  table[kParamRead] = param_read;
  table[kParamWrite] = param_write;
  table[kIoStatus] = io_status;
}

}  // namespace sim
