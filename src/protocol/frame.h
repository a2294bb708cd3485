// The two frame formats every byte to and from a card machine travels in.
//
// Short frame:    7E, L, body, XOR, SUM            (L = body length + 2, one byte; L + 2 bytes in all)
// Extended frame: FF 00 5A A5, L (big-endian), body, XOR, SUM   (L + 6 bytes in all)
// XOR = 0xFF ^ every body byte; SUM = (sum of body bytes + XOR) mod 256.
// A request body is [node, command, data...]; a reply body is [destination, reply code, source
// node, data...]. Pure functions: no state, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io_error.h"

namespace protocol {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kShortStart = 0x7E;
inline constexpr std::array<std::uint8_t, 4> kExtendedMagic{0xFF, 0x00, 0x5A, 0xA5};
inline constexpr std::uint8_t kExtendedCommand = 0x8F;
inline constexpr std::uint8_t kReplyData = 0x03;
inline constexpr std::uint8_t kReplyAck = 0x04;
// The card machine's answer that it did not carry the request out.
inline constexpr std::uint8_t kReplyRefused = 0x05;
// Callers of the short encoder keep the data at or below this size (L <= 255).
inline constexpr std::size_t kShortMaxData = 251;
inline constexpr std::size_t kExtendedMaxBody = 65533;

// A decoded frame of either format. It owns its data.
struct DeviceFrame {
  // Byte 0: node of a request or destination of a reply; byte 1: command or reply code.
  std::array<std::uint8_t, 2> head{};
  // The body after its first two bytes; for a reply the source node comes first.
  Bytes data;

  std::uint8_t destination() const { return head[0]; }
  std::uint8_t code() const { return head[1]; }
};

// An event carries at least this many data bytes (source node included). Function codes 3 and 4
// are also reply codes, so a reader whose own reply is shorter tells an event frame that came
// instead of its reply by this length, never by the code alone.
inline constexpr std::size_t kEventMinData = 21;
inline bool is_event_sized(const DeviceFrame& frame) { return frame.data.size() >= kEventMinData; }

using base::FrameError;

FrameError too_short(std::size_t n);
FrameError bad_header(std::uint8_t first_byte);
FrameError truncated(std::size_t need, std::size_t got);
FrameError xor_mismatch(std::uint8_t calc, std::uint8_t got);
FrameError sum_mismatch(std::uint8_t calc, std::uint8_t got);

// The user text ("封包過短：6 bytes", "XOR 校驗不符：計算 0A 收到 0B", ...).
std::string frame_error_text(const FrameError& e);
// The debug form: "TooShort(5)", "Truncated { need: 18, got: 6 }", ...
std::string frame_error_debug(const FrameError& e);

// A frame fault as a device-layer error: invalid-data, the fault's text, the fault as source.
base::IoError frame_io_error(const FrameError& e);

// 0x7E frame of [node, command, data...]. Data longer than kShortMaxData is the caller's fault.
Bytes encode_short_frame(std::uint8_t node, std::uint8_t command, ByteView data);
// FF 00 5A A5 frame of [node, 0x8F, data...]; data[0] is the sub-command. Refuses a body over
// kExtendedMaxBody bytes with BodyTooLong.
std::expected<Bytes, FrameError> encode_extended_frame(std::uint8_t node, ByteView data);

// A short frame at the start of the bytes; bytes after it are ignored.
std::expected<DeviceFrame, FrameError> decode_short_frame(ByteView bytes);
// A short frame when the first byte is 0x7E, else an extended frame; bytes after it are ignored.
std::expected<DeviceFrame, FrameError> decode_frame(ByteView bytes);

// Total length of the frame starting at bytes[0], once the bytes seen so far tell it. Check bytes
// are not looked at.
std::optional<std::size_t> frame_length(ByteView bytes);

}  // namespace protocol
