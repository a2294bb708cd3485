// The frame layer of the branch link: RFC 6455 base framing without extensions or subprotocols,
// messages capped at 256 KiB whether they come in one frame or in fragments, with the protocol's
// checks on what arrives, and the HTTP helpers of its handshake. Every frame this side writes is
// one whole message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.h"

namespace branch {

inline constexpr std::uint8_t kOpContinuation = 0;
inline constexpr std::uint8_t kOpText = 1;
inline constexpr std::uint8_t kOpBinary = 2;  // never sent; read and passed over
inline constexpr std::uint8_t kOpClose = 8;
inline constexpr std::uint8_t kOpPing = 9;
inline constexpr std::uint8_t kOpPong = 10;

inline constexpr std::size_t kMaxFramePayload = 262144;  // of a whole message, its fragments together
inline constexpr std::size_t kMaxControlPayload = 125;
inline constexpr std::string_view kExtendedFrameText = "不支援擴充的訊框";
inline constexpr std::string_view kFragmentOrderText = "分段訊息的順序不對";
inline constexpr std::string_view kFrameTooLargeText = "訊框過大";
inline constexpr std::string_view kMaskRuleText = "訊框的遮罩不符規定";
inline constexpr std::string_view kBadOpcodeText = "訊框類型無效";
inline constexpr std::string_view kBadControlFrameText = "控制訊框無效";
inline constexpr std::string_view kBadTextFrameText = "文字訊框不是有效的 UTF-8";

// The status codes of a close frame that ends a link for a fault of the peer's frames.
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidData = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// Who wrote the frames being read: a client masks every frame, a server none.
enum class FrameFrom { client, server };

struct Frame {
  std::uint8_t opcode = 0;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

struct NeedMore {};

// A message whose fragments are arriving: the opcode of its first frame and the payload so far.
// One per direction of a link, kept beside its receive buffer.
struct PartialMessage {
  std::uint8_t opcode = 0;  // 0 between messages
  std::string payload;
};

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string websocket_accept_key(std::string_view client_key);

// One whole frame, FIN set, shortest length form; masked with `mask` when one is given.
std::string encode_websocket_frame(std::uint8_t opcode, std::string_view payload,
                                   std::optional<std::uint32_t> mask = std::nullopt);

// Takes complete frames off the front of `buffer` until it has a whole message or a control frame
// (which may come between the fragments of a message) to give; the fragments read so far wait in
// `partial`, a frame not yet complete in the buffer. Refused with an invalid-data error, as soon as
// the bytes show it: reserved bits, reserved opcodes, a mask the sender must not or must use, a
// control frame in fragments or over 125 bytes, a continuation without a message to continue or a
// new message inside one, a close frame whose status or reason is not a valid one, a text message
// that is not UTF-8, and a message over the cap.
base::IoResult<std::variant<Frame, NeedMore>> read_websocket_frame(std::string& buffer, FrameFrom from,
                                                                   PartialMessage& partial);

// The status of the close frame that answers a refusal of `read_websocket_frame`.
std::uint16_t close_status_for(const base::IoError& refusal);

// The status of a close frame's payload; none for an empty payload.
std::optional<std::uint16_t> close_status_of(std::string_view payload);

// Encodes without a mask and writes the whole frame to the socket.
base::IoStatus send_websocket_frame(int fd, std::uint8_t opcode, std::string_view payload);

// The value of the first header line whose name matches ignoring ASCII case, trimmed.
std::optional<std::string> find_header(std::string_view head, std::string_view name);

// Whether a header of that name lists `option` among its comma-separated values, ignoring
// ASCII case ("Connection: keep-alive, Upgrade" lists "upgrade").
bool header_lists(std::string_view head, std::string_view name, std::string_view option);

// A read that found no data before the socket's receive time-out.
bool is_read_timeout(const base::IoError& error);

}  // namespace branch
