// The frame layer of the branch link: RFC 6455 base framing without fragmentation, extensions
// or subprotocols, payloads capped at 256 KiB, and the HTTP helpers of its handshake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.h"

namespace branch {

inline constexpr std::uint8_t kOpText = 1;
inline constexpr std::uint8_t kOpClose = 8;
inline constexpr std::uint8_t kOpPing = 9;
inline constexpr std::uint8_t kOpPong = 10;

inline constexpr std::size_t kMaxFramePayload = 262144;
inline constexpr std::string_view kFragmentedFrameText = "不支援分段或擴充的訊框";
inline constexpr std::string_view kFrameTooLargeText = "訊框過大";

struct Frame {
  std::uint8_t opcode = 0;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

struct NeedMore {};

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string websocket_accept_key(std::string_view client_key);

// One whole frame, FIN set, shortest length form; masked with `mask` when one is given.
std::string encode_websocket_frame(std::uint8_t opcode, std::string_view payload,
                                   std::optional<std::uint32_t> mask = std::nullopt);

// Takes one complete frame off the front of `buffer`; leaves the buffer as it is while the frame
// is incomplete. Masked and unmasked frames are read alike.
base::IoResult<std::variant<Frame, NeedMore>> read_websocket_frame(std::string& buffer);

// Encodes without a mask and writes the whole frame to the socket.
base::IoStatus send_websocket_frame(int fd, std::uint8_t opcode, std::string_view payload);

// The value of the first header line whose name matches ignoring ASCII case, trimmed.
std::optional<std::string> find_header(std::string_view head, std::string_view name);

// A read that found no data before the socket's receive time-out.
bool is_read_timeout(const base::IoError& error);

}  // namespace branch
