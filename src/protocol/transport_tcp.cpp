#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

#include "protocol/transport_internal.h"

namespace protocol::detail {
namespace {

constexpr const char* kUnresolvable = "無法解析位址";

// No address to connect to: the line fails before it is made.
base::IoError unresolvable() {
  base::IoError error = base::io_error(base::IoErrorKind::InvalidInput, kUnresolvable);
  error.line_failed = true;
  return error;
}

struct Socket {
  int fd = -1;
  Socket() = default;
  Socket(Socket&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

struct HostPort {
  std::string host;
  std::string port;
};

// host:port or [v6]:port; the port a decimal 16-bit number.
std::optional<HostPort> split_host_port(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::uint16_t value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc() || p != port.data() + port.size()) return std::nullopt;
  return HostPort{std::string(host), std::to_string(value)};
}

int poll_ms(std::chrono::milliseconds t) { return t.count() > INT_MAX ? INT_MAX : static_cast<int>(t.count()); }

// poll() for one event with EINTR retried; 0 on time-out.
int wait_for(int fd, short events, std::chrono::milliseconds t) {
  const auto deadline = std::chrono::steady_clock::now() + t;
  for (;;) {
    pollfd p{fd, events, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int r = ::poll(&p, 1, poll_ms(std::max(left, std::chrono::milliseconds(0))));
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

base::IoResult<Socket> connect_to(const addrinfo& ai, std::chrono::milliseconds t) {
  Socket s;
  s.fd = ::socket(ai.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) return std::unexpected(base::errno_error(errno));
  if (::connect(s.fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(base::errno_error(errno));
    int r = wait_for(s.fd, POLLOUT, t);
    if (r < 0) return std::unexpected(base::errno_error(errno));
    if (r == 0) return std::unexpected(base::errno_error(ETIMEDOUT));
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(base::errno_error(errno));
    if (err != 0) return std::unexpected(base::errno_error(err));
  }
  // Small frames: send each at once.
  int one = 1;
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

}  // namespace

base::IoResult<TransportReply> tcp_exchange(std::string_view endpoint, ByteView request, Timeout timeout, const ReplyEnd& end) {
  auto hp = split_host_port(endpoint);
  if (!hp) return std::unexpected(unresolvable());

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int gai = ::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &found);
  if (gai != 0) {
    if (gai == EAI_SYSTEM) return std::unexpected(base::errno_error(errno));
    return std::unexpected(base::io_error(base::IoErrorKind::Other, ::gai_strerror(gai)));
  }
  if (!found) return std::unexpected(unresolvable());
  const std::chrono::milliseconds t(serial_timeout_ms(timeout));
  auto sock = connect_to(*found, t);
  ::freeaddrinfo(found);
  if (!sock) return std::unexpected(sock.error());
  const int fd = sock->fd;

  std::size_t done = 0;
  while (done < request.size()) {
    ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(base::errno_error(errno));
    int r = wait_for(fd, POLLOUT, t);
    if (r < 0) return std::unexpected(base::errno_error(errno));
    if (r == 0) return std::unexpected(base::errno_error(ETIMEDOUT));
  }

  return read_reply(end, request.size(), t, kTcpByteTime, [&](std::span<std::uint8_t> buf, std::chrono::milliseconds wait) {
    ReadStep step;
    int r = wait_for(fd, POLLIN, wait);
    if (r == 0) return step;  // silence
    if (r > 0) {
      for (;;) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n > 0) {
          step.kind = ReadStep::Kind::Data;
          step.n = static_cast<std::size_t>(n);
          return step;
        }
        if (n == 0) {
          step.kind = ReadStep::Kind::Closed;
          return step;
        }
        if (errno == EINTR) continue;
        break;
      }
    }
    if (errno == EAGAIN || errno == ETIMEDOUT) return step;
    step.kind = ReadStep::Kind::Failed;
    step.error = base::errno_error(errno);
    return step;
  });
}

}  // namespace protocol::detail
