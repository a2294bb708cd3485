/*
 * Gives plain and TLS sockets one way to read and write: a byte count, 0 when the peer has ended,
 * or an error. Whole writes go through send_all, which repeats a partial sender until nothing is
 * left. RemotePortStream puts its own step in between, adding one header line after the first
 * status line. The streams close their descriptors when destroyed, while HeldSends only borrows
 * one.
 */
#include "net/streams.h"

#include <errno.h>
#include <openssl/err.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>

namespace net {
namespace {

// 1500 ms becomes 1 s and 500000 µs. A zero duration means no timeout to the socket, so calls may
// then wait without limit.
base::IoStatus set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(base::last_os_error());
  return {};
}

// Only an interrupted call is repeated; a read timeout that runs out comes back as an error.
std::expected<std::size_t, base::IoError> socket_read(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = recv(fd, buf, n, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    return std::unexpected(base::last_os_error());
  }
}

// What has arrived on the socket and waits to be read.
std::size_t queued_bytes(int fd) {
  int n = 0;
  return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Call it straight after the failed SSL call on the same thread, as it depends on that thread's
// errno and OpenSSL error queue.
base::IoError tls_error(SSL* ssl, int ret) {
  const int err = SSL_get_error(ssl, ret);
  if (err == SSL_ERROR_SYSCALL && errno != 0) return base::last_os_error();
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  // Entries left in the queue could make SSL_get_error misjudge a later call on this thread.
  ERR_clear_error();
  return base::io_error(text[0] ? text : "TLS error");
}

}  // namespace

std::expected<std::size_t, base::IoError> socket_send(int fd, std::string_view bytes) {
  const std::size_t n = bytes.size() > static_cast<std::size_t>(INT_MAX) ? static_cast<std::size_t>(INT_MAX) : bytes.size();
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
  // ends the process by default; this way it is an ordinary error.
  const ssize_t sent = send(fd, bytes.data(), n, MSG_NOSIGNAL);
  if (sent < 0) return std::unexpected(base::last_os_error());
  return static_cast<std::size_t>(sent);
}

// After an error part of the bytes may already be sent, and the caller is not told how many.
base::IoStatus send_all(const SendSome& send_some, std::string_view bytes) {
  while (!bytes.empty()) {
    auto sent = send_some(bytes);
    if (!sent) {
      if (sent.error().code == EINTR) continue;
      return std::unexpected(sent.error());
    }
    // A sender that takes nothing would otherwise keep this loop running forever.
    if (*sent == 0) return std::unexpected(base::io_error(base::kWriteZeroText));
    bytes.remove_prefix(*sent);
  }
  return {};
}

base::IoStatus Stream::set_read_timeout(std::chrono::milliseconds t) { return set_timeout(fd(), SO_RCVTIMEO, t); }
base::IoStatus Stream::set_write_timeout(std::chrono::milliseconds t) { return set_timeout(fd(), SO_SNDTIMEO, t); }

HeldSends::HeldSends(const Stream* conn) {
  const int on = 1;
  // While corked, the kernel holds back partly filled segments, so several small writes can leave
  // together. `fd_` is set only if corking worked, so the destructor undoes just that. The stream
  // must stay open as long as this object lives.
  if (conn && conn->fd() >= 0 && setsockopt(conn->fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0) fd_ = conn->fd();
}

HeldSends::~HeldSends() {
  const int off = 0;
  if (fd_ >= 0) (void)setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

PlainStream::~PlainStream() {
  if (fd_ >= 0) close(fd_);
}

std::expected<std::size_t, base::IoError> PlainStream::read(char* buf, std::size_t n) { return socket_read(fd_, buf, n); }

base::IoStatus PlainStream::write_all(std::string_view bytes) {
  return send_all([&](std::string_view b) { return socket_send(fd_, b); }, bytes);
}

std::size_t PlainStream::read_ahead() const { return queued_bytes(fd_); }

// Records arrived but not yet decrypted count as their size: near enough for a body's length.
std::size_t TlsStream::read_ahead() const {
  // Bytes OpenSSL has already taken from the socket no longer show in the socket's queue, so both
  // are added.
  return (ssl_ ? static_cast<std::size_t>(SSL_pending(ssl_)) : 0) + queued_bytes(fd_);
}

std::size_t RemotePortStream::read_ahead() const { return queued_bytes(fd_); }

TlsStream::~TlsStream() {
  // Freed while its descriptor is still open. This sends no closing alert; close_tls does that and
  // must run before.
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) close(fd_);
}

std::expected<std::size_t, base::IoError> TlsStream::read(char* buf, std::size_t n) {
  const int want = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  for (;;) {
    // The tests below take errno as set by this call; an old value would turn a plain end into an
    // error.
    errno = 0;
    const int got = SSL_read(ssl_, buf, want);
    if (got > 0) return static_cast<std::size_t>(got);
    const int err = SSL_get_error(ssl_, got);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    if (err == SSL_ERROR_SYSCALL && errno == 0) return 0;  // peer closed without close-notify
    return std::unexpected(tls_error(ssl_, got));
  }
}

base::IoStatus TlsStream::write_all(std::string_view bytes) {
  return send_all(
      [&](std::string_view b) -> std::expected<std::size_t, base::IoError> {
        const int want = b.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(b.size());
        // tls_error reports any nonzero errno after a system call failure, so an old one would
        // name the wrong cause.
        errno = 0;
        const int sent = SSL_write(ssl_, b.data(), want);
        if (sent > 0) return static_cast<std::size_t>(sent);
        return std::unexpected(tls_error(ssl_, sent));
      },
      bytes);
}

void close_tls(TlsStream& stream) {
  // With a blocking socket SSL_shutdown queues the alert and writes it out in one call; an
  // interrupted write is tried again, anything else ends the attempt.
  for (int tries = 0; tries < 4; ++tries) {
    errno = 0;
    const int r = SSL_shutdown(stream.ssl());
    // 0 means our alert is out but the peer's has not come; it is not waited for.
    if (r >= 0) break;
    if (!(SSL_get_error(stream.ssl(), r) == SSL_ERROR_SYSCALL && errno == EINTR)) break;
  }
  ERR_clear_error();
  shutdown(stream.fd(), SHUT_WR);
}

RemotePortStream::RemotePortStream(std::optional<std::string> remote_host, int fd)
    : remote_host_(std::move(remote_host)), fd_(fd) {
  // The function holds `this`, so the stream must stay at its address.
  send_some_ = [this](std::string_view b) { return socket_send(fd_, b); };
}

RemotePortStream::RemotePortStream(std::optional<std::string> remote_host, SendSome send_some)
    : remote_host_(std::move(remote_host)), send_some_(std::move(send_some)) {}

RemotePortStream::~RemotePortStream() {
  if (fd_ >= 0) close(fd_);
  remote_host_.reset();
}

std::expected<std::size_t, base::IoError> RemotePortStream::read(char* buf, std::size_t n) { return socket_read(fd_, buf, n); }

// Until a status line is seen, each call is examined; it must start with "HTTP/1.1 " and hold the
// line's end, else it passes unchanged. For "HTTP/1.1 200 OK\r\n..." the end is at 15: 17 bytes go
// out, then kHstsLine, then the rest.
std::expected<std::size_t, base::IoError> RemotePortStream::write(std::string_view bytes) {
  if (status_line_seen_) return send_some_(bytes);
  const std::size_t crlf = bytes.find("\r\n");
  if (crlf == std::string_view::npos || bytes.substr(0, 9) != "HTTP/1.1 ") return send_some_(bytes);
  // Set before sending, so the extra line is tried at most once per stream, even if a send fails.
  status_line_seen_ = true;
  if (auto s = send_all(send_some_, bytes.substr(0, crlf + 2)); !s) return std::unexpected(s.error());
  if (auto s = send_all(send_some_, kHstsLine); !s) return std::unexpected(s.error());
  if (auto s = send_all(send_some_, bytes.substr(crlf + 2)); !s) return std::unexpected(s.error());
  // Leaves out the added line: send_all removes this many bytes from the caller's text, and a
  // larger count would run past its end.
  return bytes.size();
}

base::IoStatus RemotePortStream::write_all(std::string_view bytes) { return write_with_hsts(*this, bytes); }

base::IoStatus write_with_hsts(RemotePortStream& stream, std::string_view bytes) {
  return send_all([&](std::string_view b) { return stream.write(b); }, bytes);
}

std::atomic<std::uint64_t>& live_connections() {
  // Made on first use, also when threads race for it; every caller shares this one counter through
  // the reference.
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

}  // namespace net
