// Fingerprint templates and face templates behind the extended command 0x8F.
#include "sim/sim_handlers.h"

#include <algorithm>

namespace sim {
namespace {

// Serves request code 0x8F by dispatching on the first data byte to fingerprint or face operations
// over the two maps in NodeState, keyed by a 32-bit position. A handler checks the request length
// before it decodes big-endian fields, then answers with an acknowledgement, a refusal or data.
// Fingerprint positions hold a run of 384-byte templates and grow as blocks arrive, while a face
// write brings its entry to 784 bytes. The exported helpers prepare a node and template bytes for
// the same state.
constexpr std::uint8_t kExtended = 0x8F;
constexpr std::size_t kBlock = 384;
constexpr std::size_t kFace = 784;

// The caller must have checked that four bytes exist at this offset. The widening casts come
// before the shifts because a byte promoted to int could overflow at 24 bits.
std::uint32_t be32_at(const Bytes& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) << 24 | static_cast<std::uint32_t>(d[at + 1]) << 16 |
         static_cast<std::uint32_t>(d[at + 2]) << 8 | d[at + 3];
}

void put16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Divides per position before adding, so incomplete templates at two positions never combine into
// one.
std::size_t total_templates(const NodeState& n) {
  std::size_t total = 0;
  for (const auto& [pos, bytes] : n.fp_templates) total += bytes.size() / kBlock;
  return total;
}

std::optional<Bytes> fp_count(NodeState& n, const Bytes& d) {
  if (d.size() != 5) return ack_body(n.node);
  auto it = n.fp_templates.find(be32_at(d, 1));
  // An unknown position counts as zero, and a trailing part is dropped: 768 stored bytes give 2,
  // 700 give 1.
  const std::size_t count = it == n.fp_templates.end() ? 0 : it->second.size() / kBlock;
  Bytes out;
  put16(out, count);
  put16(out, total_templates(n));
  return data_body(n.node, out);
}

std::optional<Bytes> fp_clear(NodeState& n, const Bytes& d) {
  if (d.size() != 9) return ack_body(n.node);
  const std::uint32_t first = be32_at(d, 1), last = be32_at(d, 5);
  // Both ends are included, and a range with first above last removes nothing. With ignore_writes
  // set the request is still acknowledged, so the reply does not tell whether anything was erased.
  if (!n.ignore_writes) std::erase_if(n.fp_templates, [&](const auto& e) { return e.first >= first && e.first <= last; });
  return ack_body(n.node);
}

std::optional<Bytes> fp_read(NodeState& n, const Bytes& d) {
  if (d.size() != 9) return ack_body(n.node);
  auto it = n.fp_templates.find(be32_at(d, 1));
  const std::size_t offset = be16_at(d, 5), len = be16_at(d, 7);
  // The bound is what the position holds now, so with one 384-byte template, offset 384 and length
  // 384 is refused. The sum is taken in size_t, where two 16-bit values cannot wrap.
  if (it == n.fp_templates.end() || offset + len > it->second.size()) return nack_body(n.node);
  return data_body(n.node, Bytes(it->second.begin() + static_cast<std::ptrdiff_t>(offset),
                                 it->second.begin() + static_cast<std::ptrdiff_t>(offset + len)));
}

std::optional<Bytes> fp_write(NodeState& n, const Bytes& d) {
  if (d.size() < 11) return ack_body(n.node);
  const std::uint32_t pos = be32_at(d, 1);
  const std::size_t total = be16_at(d, 5), offset = be16_at(d, 7), len = be16_at(d, 9);
  // The header takes 11 bytes: sub-command, four of position, then total, offset and length. The
  // length must match the bytes that follow exactly, which keeps the copy below inside the
  // request.
  if (d.size() != 11 + len || offset + len > total) return nack_body(n.node);
  if (!n.ignore_writes) {
    // Keeps what arrived: a block that never came leaves the position one template short.
    Bytes& stored = n.fp_templates[pos];
    // Only ever grows the entry, so blocks may come in any order and a gap reads as zeros until
    // its block arrives.
    stored.resize(std::max(stored.size(), offset + len), 0);
    std::copy(d.begin() + 11, d.end(), stored.begin() + static_cast<std::ptrdiff_t>(offset));
    // Flips bits in the last byte of this block after the copy, so a read back differs from what
    // was sent although the write is acknowledged.
    if (n.fp_store_differs) stored[offset + len - 1] ^= 0x5A;
  }
  // Blocks are numbered from 1: offset 384 is block 2. The bytes are already stored when the empty
  // result is returned, so sending the block again overwrites the same range.
  if (n.fp_lose_block_ack && *n.fp_lose_block_ack == offset / kBlock + 1) return std::nullopt;
  return ack_body(n.node);
}

std::optional<Bytes> fp_sensor(NodeState& n, const Bytes& d) {
  if (d.size() != 2 || (d[1] != '0' && d[1] != '1')) return ack_body(n.node);
  n.fp_sensor_paused = d[1] == '0';
  // Counts requests rather than changes of state, so pausing twice in a row adds two.
  ++(n.fp_sensor_paused ? n.fp_pauses : n.fp_resumes);
  return ack_body(n.node);
}

std::optional<Bytes> face_delete(NodeState& n, const Bytes& d) {
  if (d.size() != 9) return ack_body(n.node);
  const std::uint32_t first = be32_at(d, 1), last = be32_at(d, 5);
  std::erase_if(n.faces, [&](const auto& e) { return e.first >= first && e.first <= last; });
  return ack_body(n.node);
}

std::optional<Bytes> face_read(NodeState& n, const Bytes& d) {
  if (d.size() != 9) return ack_body(n.node);
  auto it = n.faces.find(be32_at(d, 1));
  const std::size_t offset = be16_at(d, 5), len = be16_at(d, 7);
  // Checks against the fixed face size, not the entry's own. This relies on entries being full
  // length, as face_write makes them. Unlike fp_read, a zero length is refused.
  if (it == n.faces.end() || len == 0 || offset + len > kFace) return nack_body(n.node);
  return data_body(n.node, Bytes(it->second.begin() + static_cast<std::ptrdiff_t>(offset),
                                 it->second.begin() + static_cast<std::ptrdiff_t>(offset + len)));
}

std::optional<Bytes> face_write(NodeState& n, const Bytes& d) {
  if (d.size() < 11) return ack_body(n.node);
  const std::size_t offset = be16_at(d, 7), len = be16_at(d, 9);
  if (d.size() != 11 + len || offset + len > kFace) return nack_body(n.node);
  if (!n.ignore_writes) {
    Bytes& stored = n.faces[be32_at(d, 1)];
    // Pads to full size on the first block, so a partly written face can already be read, with
    // zeros where nothing has arrived.
    stored.resize(kFace, 0);
    std::copy(d.begin() + 11, d.end(), stored.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return ack_body(n.node);
}

// A request whose data does not have its sub-command's shape gets the acknowledgement the
// simulator gives every command it does not know, as before these handlers existed.
std::optional<Bytes> extended(HandlerContext& ctx, const protocol::DeviceFrame& req) {
  NodeState& n = ctx.node;
  const Bytes& d = req.data;
  if (d.empty()) return ack_body(n.node);
  switch (d[0]) {
    case 0x21: return fp_count(n, d);
    case 0x22: return fp_clear(n, d);
    case 0x23: return fp_read(n, d);
    case 0x24: return fp_write(n, d);
    case 0x25: return fp_sensor(n, d);
    case 0x32: return face_delete(n, d);
    case 0x33: return face_read(n, d);
    case 0x34: return face_write(n, d);
    default: return ack_body(n.node);
  }
}

}  // namespace

void make_fingerprint_9000(NodeState& node, std::uint8_t capacity_mode) {
  Bytes& block = node.blocks[0x00];
  // Makes offsets 42 and 48 valid on a node whose block 0x00 is still empty or short; a longer
  // block keeps its length.
  block.resize(std::max<std::size_t>(block.size(), 64), 0);
  block[42] = static_cast<std::uint8_t>(block[42] | 0x03);  // UART2 bits 3: Fingerprint 9000
  block[48] = capacity_mode;
}

Bytes fmr_block(std::uint32_t record_length, std::uint8_t seed) {
  Bytes b(kBlock);
  // The pattern wraps at 256 and depends on the seed, so blocks with different seeds differ. The
  // header bytes must be written after it.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  b[0] = 'F';
  b[1] = 'M';
  b[2] = 'R';
  b[3] = 0;
  // Big-endian at offsets 8 to 11: a length of 296 is stored as 00 00 01 28.
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(record_length >> (24 - 8 * i));
  return b;
}

void add_biometric_handlers(std::map<std::uint8_t, Handler>& table) { table[kExtended] = extended; }

}  // namespace sim
