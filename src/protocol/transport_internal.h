// Shared by the serial and TCP halves of open_transport.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/clock.h"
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

// Whatever the reply announces, one exchange ends by then.
inline constexpr std::chrono::seconds kExchangeCeiling{90};
// A byte's time on the line, for the deadline of an exchange: 10 bits at 9600 baud on a serial
// port, and 2 s a KiB over TCP, where no line rate is known.
inline constexpr std::chrono::nanoseconds kSerialByteTime{10 * 1'000'000'000LL / 9600};
inline constexpr std::chrono::nanoseconds kTcpByteTime{2'000'000'000LL / 1024};

// How long the reply will be, as far as the bytes received so far tell (at least those).
std::size_t expected_reply_length(const ReplyEnd& end, ByteView received);

// The read loop of both transports: reads until `end` is met, the buffer passes its limit, a read
// waits out the time-out (Silence), the peer closes (Closed) or a read fails. Each read waits at
// most the time-out, and never past the exchange's deadline: the time-out plus the request and
// the expected reply at `byte_time` a byte, at most kExchangeCeiling. Past it the reply ends as a
// time-out, so that a card machine that sends a byte now and then cannot hold its endpoint.
// `read_some(buffer, wait)` makes one read.
template <class ReadFn>
TransportReply read_reply(const ReplyEnd& end, std::size_t request_size, std::chrono::milliseconds timeout,
                          std::chrono::nanoseconds byte_time, ReadFn&& read_some) {
  using std::chrono::milliseconds;
  TransportReply reply;
  std::array<std::uint8_t, kReadChunk> buf;
  const std::size_t limit = reply_limit(end);
  const auto start = platform::steady_now();
  for (;;) {
    const auto expected = request_size + expected_reply_length(end, reply.bytes);
    const auto allowed = std::min<std::chrono::nanoseconds>(timeout + byte_time * static_cast<std::int64_t>(expected),
                                                            kExchangeCeiling);
    const auto left = std::chrono::ceil<milliseconds>(start + allowed - platform::steady_now());
    if (left <= milliseconds(0)) {
      reply.end = TransportReply::End::Timeout;
      return reply;
    }
    ReadStep step = read_some(std::span<std::uint8_t>(buf), std::min(timeout, left));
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
        reply.line_failed = step.error.line_failed;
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
