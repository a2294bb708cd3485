/*
 * Builds the face read and delete requests and checks the read reply, without sending anything
 * itself. Errors come back as text, and framed turns a frame-coding error into that form. Numbers
 * go into the request big-endian.
 */
#include "protocol/face_templates.h"

#include "protocol/fingerprint_templates.h"

namespace protocol {
namespace {

constexpr const char* kBlockOutOfRange = "EA 臉部資料區塊須為 1～200 bytes，且不得超出 784-byte 範本";
constexpr const char* kReplyMismatch = "EA 8F33 回應來源、種類或長度不符";
constexpr const char* kDeleteAllRefused = "臉部刪除範圍不可使用全機刪除位址";

void put32(Bytes& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::expected<Bytes, std::string> framed(std::uint8_t node, const Bytes& data) {
  auto frame = encode_extended_frame(node, data);
  if (!frame) return std::unexpected(frame_error_text(frame.error()));
  return std::move(*frame);
}

}  // namespace

// The end may touch the template's last byte: offset 600 with length 184 ends at 784 and passes,
// while length 185 fails.
std::expected<void, std::string> check_face_block(std::uint16_t offset, std::uint16_t length) {
  // Summed in a wider type so that an offset near the 16-bit top cannot wrap into range.
  if (length == 0 || length > kFaceMaxBlock || std::uint32_t{offset} + length > kFaceTemplateSize) {
    return std::unexpected(std::string(kBlockOutOfRange));
  }
  return {};
}

std::expected<Bytes, std::string> encode_face_read(std::uint8_t node, std::uint32_t position, std::uint16_t offset,
                                                   std::uint16_t length) {
  if (auto ok = check_face_block(offset, length); !ok) return std::unexpected(ok.error());
  // Position 5, offset 200 and length 200 give the data bytes 33 00 00 00 05 00 C8 00 C8.
  Bytes d{kFaceReadBlock};
  put32(d, position);
  put16(d, offset);
  put16(d, length);
  return framed(node, d);
}

std::expected<Bytes, std::string> decode_face_reply(ByteView reply, std::uint8_t node, std::uint16_t length) {
  auto frame = decode_frame(reply);
  if (!frame) return std::unexpected(frame_error_text(frame.error()));
  WipedBytes data(std::move(frame->data));
  // The node byte comes first, so a 200-byte block arrives as 201 data bytes. The size test also
  // guards the read of byte 0.
  if (frame->destination() != 0x00 || frame->code() != kReplyData || data.get().size() != std::size_t{length} + 1 ||
      data.get()[0] != node) {
    return std::unexpected(std::string(kReplyMismatch));
  }
  // A plain copy without the node byte; wiping it is left to the caller.
  return Bytes(data.get().begin() + 1, data.get().end());
}

std::expected<Bytes, std::string> encode_face_delete(std::uint8_t node, std::uint32_t position) {
  if (position == kAllPositions) return std::unexpected(std::string(kDeleteAllRefused));
  Bytes d{kFaceDelete};
  // The same position fills both address fields, so the request covers that one position.
  put32(d, position);
  put32(d, position);
  return framed(node, d);
}

}  // namespace protocol
