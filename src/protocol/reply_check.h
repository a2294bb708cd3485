// Checks of data replies shared by every reader of the command layer, and the two parameter read
// requests (a block, a memory range) that several families send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/frame.h"
#include "base/io_error.h"

namespace protocol {

inline constexpr std::uint8_t kCmdParamRead = 0x12;


// Decodes the raw reply as a short frame (a frame fault becomes an invalid-data error with the
// fault's text) and requires destination 0x00, reply code 0x03 and exactly one frame's bytes;
// otherwise "設定讀回的回應種類或長度不符". The source node is the caller's to check.
base::IoResult<DeviceFrame> check_param_reply(ByteView reply);

// How a card machine answered a write sent once: it acknowledged it, it said it did not carry it
// out, or neither (no reply, a failed exchange, another frame): then the outcome is not known.
enum class WriteAnswer : std::uint8_t { acknowledged, refused, unknown };

// Sends a write once (exchange_diagnosed; the caller holds the lock) and tells how the card
// machine answered it.
WriteAnswer send_write(std::string_view endpoint, ByteView request);

// send_write, acknowledged or not: a failed exchange and a refusal count as no acknowledgement.
bool send_acknowledged(std::string_view endpoint, ByteView request);

// Command 0x12 with one block number (block 0 is the option block).
Bytes encode_param_read(std::uint8_t node, std::uint8_t block);
// Command 0x12 with [address high, address low, length]: a memory range read.
Bytes encode_eeprom_read(std::uint8_t node, std::uint16_t address, std::uint8_t length);

// The words of the replies a machine gave that are not what was asked for.
inline constexpr const char* kOptionsTooShortText = "選項參數讀回長度不足";
inline constexpr const char* kWrongParamReplyText = "設定讀回的回應種類或長度不符";
inline constexpr const char* kIoBadReplyText = "I/O 狀態回應長度或來源不符";

}  // namespace protocol
