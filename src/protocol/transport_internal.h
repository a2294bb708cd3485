// Shared by the serial and TCP halves of open_transport.
#pragma once

#include <array>

#include "protocol/transport.h"

namespace protocol::detail {

// One read from a port or socket.
struct ReadStep {
  enum class Kind { Data, Silence, Closed, Failed };
  Kind kind = Kind::Silence;
  std::size_t n = 0;  // Data: bytes placed in the buffer
  base::IoError error;      // Failed
};

inline constexpr std::size_t kReadChunk = 512;

// The read loop of both transports: reads until `end` is met, the buffer passes its limit, a read
// waits out the time-out (Silence), the peer closes (Closed) or a read fails.
template <class ReadFn>
TransportReply read_reply(const ReplyEnd& end, ReadFn&& read_some) {
  TransportReply reply;
  std::array<std::uint8_t, kReadChunk> buf;
  const std::size_t limit = reply_limit(end);
  for (;;) {
    ReadStep step = read_some(std::span<std::uint8_t>(buf));
    switch (step.kind) {
      case ReadStep::Kind::Silence:
        reply.end = TransportReply::End::Timeout;
        return reply;
      case ReadStep::Kind::Closed:
        reply.end = TransportReply::End::Eof;
        return reply;
      case ReadStep::Kind::Failed:
        reply.end = TransportReply::End::Failed;
        reply.message = std::move(step.error.message);
        reply.kind = step.error.kind;
        return reply;
      case ReadStep::Kind::Data:
        break;
    }
    reply.bytes.insert(reply.bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(step.n));
    if (reply.bytes.size() > limit) {
      reply.end = TransportReply::End::Overflow;
      return reply;
    }
    if (reply_complete(end, reply.bytes)) {
      reply.end = TransportReply::End::Done;
      return reply;
    }
  }
}

base::IoResult<TransportReply> serial_exchange(std::uint32_t number, ByteView request, Timeout timeout, const ReplyEnd& end);
base::IoResult<TransportReply> tcp_exchange(std::string_view endpoint, ByteView request, Timeout timeout, const ReplyEnd& end);

}  // namespace protocol::detail
