#include "protocol/reply_check.h"

#include "protocol/exchange.h"

namespace protocol {
namespace {
}

base::IoResult<DeviceFrame> check_param_reply(ByteView reply) {
  auto frame = decode_short_frame(reply);
  if (!frame) return std::unexpected(frame_io_error(frame.error()));
  if (frame->destination() != 0x00 || frame->code() != kReplyData || reply.size() != std::size_t{reply[1]} + 2) {
    return std::unexpected(base::invalid_data_error(kWrongParamReplyText));
  }
  return std::move(*frame);
}

WriteAnswer send_write(std::string_view endpoint, ByteView request) {
  auto reply = exchange_diagnosed(endpoint, request);
  if (!reply) return WriteAnswer::unknown;
  if (is_ack_reply(*reply)) return WriteAnswer::acknowledged;
  return is_refusal_reply(*reply) ? WriteAnswer::refused : WriteAnswer::unknown;
}

bool send_acknowledged(std::string_view endpoint, ByteView request) {
  return send_write(endpoint, request) == WriteAnswer::acknowledged;
}

Bytes encode_param_read(std::uint8_t node, std::uint8_t block) {
  const std::uint8_t data[] = {block};
  return encode_short_frame(node, kCmdParamRead, data);
}

Bytes encode_eeprom_read(std::uint8_t node, std::uint16_t address, std::uint8_t length) {
  const std::uint8_t data[] = {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), length};
  return encode_short_frame(node, kCmdParamRead, data);
}

}  // namespace protocol
