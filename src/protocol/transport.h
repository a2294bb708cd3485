// One request frame to a card machine and its reply, over a serial line or TCP.
//
// There is no connection pool: every exchange opens its port or socket, writes the request once,
// reads until the reply is complete (`ReplyEnd`), a time-out of silence, end of stream or the
// buffer limit, and closes again. Nothing here retries or takes the endpoint lock; callers hold
// `device_session` (device_session.h) around it. Branch endpoints go through branch_link.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame.h"
#include "base/io_error.h"

namespace protocol {

// When the bytes received so far complete a reply.
//  std:    at least 6 bytes and frame_length known and not more than the bytes in;
//  short:  at least 2 bytes and the count at least the second byte + 2 (the first is not looked at);
//  h_open: some decodable frame in the buffer is a data reply (00 03) from `node`; acknowledgements,
//          other nodes' replies and noise between frames are passed over.
struct ReplyEnd {
  enum class Kind { Std, Short, HOpen };
  Kind kind = Kind::Std;
  std::uint8_t node = 0;  // h_open only

  static ReplyEnd standard() { return {Kind::Std, 0}; }
  static ReplyEnd short_reply() { return {Kind::Short, 0}; }
  static ReplyEnd h_open(std::uint8_t node) { return {Kind::HOpen, node}; }
  bool operator==(const ReplyEnd&) const = default;
};

// The text form used on the branch link: "std", "short", "h_open:3".
std::string reply_end_text(const ReplyEnd& end);
std::optional<ReplyEnd> parse_reply_end(std::string_view text);

bool reply_complete(const ReplyEnd& end, ByteView received);
// The reply buffer may not grow past this: 4,096 bytes under h_open, 70,000 otherwise.
std::size_t reply_limit(const ReplyEnd& end);

// The result of an exchange that got as far as sending. Failures before that (the port or address
// cannot be opened, set up or connected) are an IoError instead.
struct TransportReply {
  enum class End { Done, Eof, Timeout, Overflow, Failed };
  Bytes bytes;           // every byte received, in order
  End end = End::Done;   // why reading stopped
  std::string message;   // Failed: the failure's text
  base::IoErrorKind kind = base::IoErrorKind::Other;  // Failed: its kind
  bool line_failed = false;  // Failed: the port or socket itself failed (IoError::line_failed)
};

using Timeout = std::chrono::nanoseconds;

// Serial endpoint (COMn) or else a network address host:port ([v6]:port). Branch endpoints are
// not recognised here.
base::IoResult<TransportReply> open_transport(std::string_view endpoint, ByteView request, Timeout timeout,
                                        const ReplyEnd& end);

// Serial port names: after trimming white space, COM in any case and a decimal number 1 to
// 4,294,967,295 (leading zeros allowed). The normal form is COM and the number without zeros.
std::optional<std::string> normalize_serial_port(std::string_view endpoint);
bool is_serial_port_name(std::string_view endpoint);
std::optional<std::uint32_t> serial_port_number(std::string_view endpoint);

// The PC's serial ports in normal form, ascending by number, without repeats; empty when the
// system's list cannot be read.
std::vector<std::string> list_serial_ports();

// A time-out as whole milliseconds for a serial port: rounded down, 0 becomes 1, capped at
// 4,294,967,294.
std::uint32_t serial_timeout_ms(Timeout timeout);

}  // namespace protocol
