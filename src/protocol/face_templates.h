// Face template blocks of the EA face commands: a card machine keeps one 784-byte face template
// per user position, read in blocks of at most 200 bytes (sub-command 0x33) and deleted per
// position (0x32). The command line builds the face query and the block write itself and uses
// the block check here for the write.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "protocol/frame.h"

namespace protocol {

inline constexpr std::uint8_t kFaceDelete = 0x32;
inline constexpr std::uint8_t kFaceReadBlock = 0x33;
inline constexpr std::size_t kFaceTemplateSize = 784;
inline constexpr std::size_t kFaceMaxBlock = 200;

// A block of 1 to 200 bytes that ends within the template.
std::expected<void, std::string> check_face_block(std::uint16_t offset, std::uint16_t length);
std::expected<Bytes, std::string> encode_face_read(std::uint8_t node, std::uint32_t position, std::uint16_t offset,
                                                   std::uint16_t length);
// The block bytes of a 0x33 reply from this node, exactly `length` of them.
std::expected<Bytes, std::string> decode_face_reply(ByteView reply, std::uint8_t node, std::uint16_t length);
// One position; the all-positions address is refused before any frame is built.
std::expected<Bytes, std::string> encode_face_delete(std::uint8_t node, std::uint32_t position);

}  // namespace protocol
