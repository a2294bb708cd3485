// The three kinds of console connection that the router serves: a plain TCP socket (local
// console port), a TLS connection (LAN HTTPS) and the remote-port stream behind the tunnel,
// which puts "Strict-Transport-Security" after the status line of its answer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_error.h"
#include "base/net_address.h"

typedef struct ssl_st SSL;

namespace net {

// One send call: the number of bytes taken, or the error (EINTR included, for the caller).
using SendSome = std::function<std::expected<std::size_t, base::IoError>(std::string_view bytes)>;

// Repeats `send_some` until every byte is gone; an interrupted send is retried, a send that
// takes 0 bytes fails with kWriteZeroText. An empty range succeeds at once.
base::IoStatus send_all(const SendSome& send_some, std::string_view bytes);

// One send(2) without SIGPIPE, at most INT_MAX bytes.
std::expected<std::size_t, base::IoError> socket_send(int fd, std::string_view bytes);

// Connections being served on the local, LAN HTTPS and remote ports together: the server counts
// them, and a long poll looks at the count before it decides to wait.
std::atomic<std::uint64_t>& live_connections();

inline constexpr std::string_view kHstsLine = "Strict-Transport-Security: max-age=31536000\r\n";

class Stream {
 public:
  virtual ~Stream() = default;
  // Up to `n` bytes; 0 at the end of the stream. A time-out is an error (EAGAIN).
  virtual std::expected<std::size_t, base::IoError> read(char* buf, std::size_t n) = 0;
  virtual base::IoStatus write_all(std::string_view bytes) = 0;
  // The public host of the tunnel, only on a remote-port connection that carries one.
  virtual std::optional<std::string> remote_host() const { return std::nullopt; }
  virtual int fd() const = 0;
  // Bytes that reads return without waiting for the network: arrived already, or read earlier.
  virtual std::size_t read_ahead() const { return 0; }
  // An interim answer ("100 Continue") before the request's own: written as it is.
  virtual base::IoStatus write_interim(std::string_view bytes) { return write_all(bytes); }

  base::IoStatus set_read_timeout(std::chrono::milliseconds t);
  base::IoStatus set_write_timeout(std::chrono::milliseconds t);
};

// While alive, a TCP connection's sends are held back and leave together (TCP_CORK): the head
// and body of one answer go out in full segments, instead of a short segment for the head that
// the client wakes for on its own. Released, and what is held sent, when dropped. Nothing on a
// connection that is none, or no TCP socket.
class HeldSends {
 public:
  explicit HeldSends(const Stream* conn);
  ~HeldSends();
  HeldSends(const HeldSends&) = delete;
  HeldSends& operator=(const HeldSends&) = delete;

 private:
  int fd_ = -1;
};

// A plain TCP connection; closes its socket when dropped.
class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  ~PlainStream() override;
  PlainStream(const PlainStream&) = delete;
  PlainStream& operator=(const PlainStream&) = delete;
  std::expected<std::size_t, base::IoError> read(char* buf, std::size_t n) override;
  base::IoStatus write_all(std::string_view bytes) override;
  int fd() const override { return fd_; }
  std::size_t read_ahead() const override;

 private:
  int fd_;
};

// A TLS connection after its handshake; frees the session and closes the socket when dropped.
class TlsStream : public Stream {
 public:
  TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  std::expected<std::size_t, base::IoError> read(char* buf, std::size_t n) override;
  base::IoStatus write_all(std::string_view bytes) override;
  int fd() const override { return fd_; }
  std::size_t read_ahead() const override;
  SSL* ssl() const { return ssl_; }

 private:
  SSL* ssl_;
  int fd_;
};

// Queues the close-notify alert, sends what is pending and closes the socket; no HTTP answer.
void close_tls(TlsStream& stream);

// A connection on the shared remote port. Dropping it closes the socket, then frees the name.
class RemotePortStream : public Stream {
 public:
  RemotePortStream(std::optional<std::string> remote_host, int fd);
  // Tests: a stream whose sends go to `send_some` instead of the socket.
  RemotePortStream(std::optional<std::string> remote_host, SendSome send_some);
  ~RemotePortStream() override;
  RemotePortStream(const RemotePortStream&) = delete;
  RemotePortStream& operator=(const RemotePortStream&) = delete;

  // The inserting write: the first buffer that begins with "HTTP/1.1 " and holds a CR LF gets
  // kHstsLine after its status line; the count returned is the buffer's own length.
  std::expected<std::size_t, base::IoError> write(std::string_view bytes);
  std::expected<std::size_t, base::IoError> read(char* buf, std::size_t n) override;
  base::IoStatus write_all(std::string_view bytes) override;
  // Without the HSTS line, which goes after the status line of the answer itself.
  base::IoStatus write_interim(std::string_view bytes) override { return send_all(send_some_, bytes); }
  std::optional<std::string> remote_host() const override { return remote_host_; }
  int fd() const override { return fd_; }
  std::size_t read_ahead() const override;
  bool status_line_seen() const { return status_line_seen_; }

 private:
  std::optional<std::string> remote_host_;
  int fd_ = -1;
  bool status_line_seen_ = false;
  SendSome send_some_;
};

// A connection of any kind whose first bytes were read already, while its head was awaited:
// they are read again first. It stays the kind it wraps, which the router tells ports apart by.
template <class Kind>
class WithEarlyBytes : public Kind {
 public:
  template <class... Args>
  explicit WithEarlyBytes(std::string early, Args&&... args) : Kind(std::forward<Args>(args)...), early_(std::move(early)) {}
  std::expected<std::size_t, base::IoError> read(char* buf, std::size_t n) override {
    if (taken_ == early_.size()) return Kind::read(buf, n);
    const std::size_t k = std::min(n, early_.size() - taken_);
    early_.copy(buf, k, taken_);
    taken_ += k;
    if (taken_ == early_.size()) std::string().swap(early_), taken_ = 0;
    return k;
  }
  std::size_t read_ahead() const override { return early_.size() - taken_ + Kind::read_ahead(); }

 private:
  std::string early_;
  std::size_t taken_ = 0;
};

// `write_with_hsts`: all of the bytes through the inserting write.
base::IoStatus write_with_hsts(RemotePortStream& stream, std::string_view bytes);

}  // namespace net
