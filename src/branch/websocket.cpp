#include "branch/websocket.h"

#include "base/strings.h"
#include "crypto/sha1.h"
#include "net/streams.h"
#include "base/utf8.h"
#include "xlsx/base64.h"

namespace branch {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

void append_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t read_be(std::string_view bytes) {
  std::uint64_t v = 0;
  for (unsigned char c : bytes) v = (v << 8) | c;
  return v;
}

base::IoError refused(std::string_view text) { return base::io_error(base::IoErrorKind::InvalidData, std::string(text)); }

bool known_opcode(std::uint8_t opcode) {
  return opcode == kOpContinuation || opcode == kOpText || opcode == kOpBinary || opcode == kOpClose ||
         opcode == kOpPing || opcode == kOpPong;
}

// The codes a peer may send: the defined ones that may go on the wire, and those of
// applications and libraries.
bool sendable_close_status(std::uint16_t status) {
  if (status >= 3000 && status <= 4999) return true;
  return (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1011);
}

std::optional<std::string_view> payload_fault(const Frame& frame) {
  if (frame.opcode == kOpText && !base::is_valid_utf8(frame.payload)) return kBadTextFrameText;
  if (frame.opcode != kOpClose || frame.payload.empty()) return std::nullopt;
  const auto status = close_status_of(frame.payload);
  if (!status || !sendable_close_status(*status)) return kBadControlFrameText;
  if (!base::is_valid_utf8(std::string_view(frame.payload).substr(2))) return kBadTextFrameText;
  return std::nullopt;
}

}  // namespace

std::string websocket_accept_key(std::string_view client_key) {
  std::string text(base::trim_ascii(client_key));
  text += kAcceptGuid;
  return xlsx::base64_encode(crypto::sha1_bytes(text));
}

std::string encode_websocket_frame(std::uint8_t opcode, std::string_view payload, std::optional<std::uint32_t> mask) {
  std::string out;
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  const unsigned char masked = mask ? 0x80 : 0x00;
  if (payload.size() <= 125) {
    out.push_back(static_cast<char>(masked | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out.push_back(static_cast<char>(masked | 126));
    append_be(out, payload.size(), 2);
  } else {
    out.push_back(static_cast<char>(masked | 127));
    append_be(out, payload.size(), 8);
  }
  if (!mask) {
    out += payload;
    return out;
  }
  char key[4];
  for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((*mask >> (8 * (3 - i))) & 0xFF);
  out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return out;
}

base::IoResult<std::variant<Frame, NeedMore>> read_websocket_frame(std::string& buffer, FrameFrom from,
                                                                   PartialMessage& partial) {
  for (;;) {
    if (buffer.size() < 2) return NeedMore{};
    const auto b0 = static_cast<unsigned char>(buffer[0]);
    const auto b1 = static_cast<unsigned char>(buffer[1]);
    if ((b0 & 0x70) != 0) return std::unexpected(refused(kExtendedFrameText));
    const bool fin = (b0 & 0x80) != 0;
    const auto opcode = static_cast<std::uint8_t>(b0 & 0x0F);
    if (!known_opcode(opcode)) return std::unexpected(refused(kBadOpcodeText));
    const bool masked = (b1 & 0x80) != 0;
    if (masked != (from == FrameFrom::client)) return std::unexpected(refused(kMaskRuleText));
    const bool control = (opcode & 0x08) != 0;
    if (control && (!fin || (b1 & 0x7F) > kMaxControlPayload)) return std::unexpected(refused(kBadControlFrameText));
    // A continuation needs a message to continue, and a new message waits for the last to end.
    if (!control && (opcode == kOpContinuation) != (partial.opcode != 0)) return std::unexpected(refused(kFragmentOrderText));
    std::size_t at = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length == 126) {
      if (buffer.size() < 4) return NeedMore{};
      length = read_be(std::string_view(buffer).substr(2, 2));
      at = 4;
    } else if (length == 127) {
      if (buffer.size() < 10) return NeedMore{};
      length = read_be(std::string_view(buffer).substr(2, 8));
      at = 10;
    }
    // Checked for every form and with the fragments before it, so that no reader ever buffers
    // more than the cap.
    const std::size_t before = control ? 0 : partial.payload.size();
    if (length > kMaxFramePayload - before) return std::unexpected(refused(kFrameTooLargeText));
    std::string_view key;
    if (masked) {
      if (buffer.size() < at + 4) return NeedMore{};
      key = std::string_view(buffer).substr(at, 4);
      at += 4;
    }
    if (buffer.size() - at < length) return NeedMore{};
    std::string payload = buffer.substr(at, static_cast<std::size_t>(length));
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
    }
    Frame frame;
    if (control || (fin && partial.opcode == 0)) {
      frame = Frame{opcode, std::move(payload)};
    } else {
      if (partial.opcode == 0) partial.opcode = opcode;
      partial.payload += payload;
      if (!fin) {
        buffer.erase(0, at + static_cast<std::size_t>(length));
        continue;
      }
      frame = Frame{partial.opcode, std::move(partial.payload)};
      partial = PartialMessage{};
    }
    if (const auto fault = payload_fault(frame)) return std::unexpected(refused(*fault));
    buffer.erase(0, at + static_cast<std::size_t>(length));
    return frame;
  }
}

std::uint16_t close_status_for(const base::IoError& refusal) {
  if (refusal.message == kFrameTooLargeText) return kCloseTooBig;
  if (refusal.message == kBadTextFrameText) return kCloseInvalidData;
  return kCloseProtocolError;
}

std::optional<std::uint16_t> close_status_of(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]));
}

base::IoStatus send_websocket_frame(int fd, std::uint8_t opcode, std::string_view payload) {
  const std::string frame = encode_websocket_frame(opcode, payload);
  return net::send_all([fd](std::string_view bytes) { return net::socket_send(fd, bytes); }, frame);
}

std::optional<std::string> find_header(std::string_view head, std::string_view name) {
  for (std::string_view line : base::split(head, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (base::iequals_ascii(base::trim_ascii(line.substr(0, colon)), name))
      return std::string(base::trim_ascii(line.substr(colon + 1)));
  }
  return std::nullopt;
}

bool header_lists(std::string_view head, std::string_view name, std::string_view option) {
  const std::string value = find_header(head, name).value_or("");
  for (const auto listed : base::split(value, ',')) {
    if (base::iequals_ascii(base::trim_ascii(listed), option)) return true;
  }
  return false;
}

bool is_read_timeout(const base::IoError& error) {
  return error.kind == base::IoErrorKind::WouldBlock || error.kind == base::IoErrorKind::TimedOut;
}

}  // namespace branch
