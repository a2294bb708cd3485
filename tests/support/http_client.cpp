/*
 * Speaks plain HTTP over blocking TCP sockets, one connection per exchange. An exchange connects,
 * sends the request bytes as given, collects what arrives until the peer closes or time runs out,
 * and splits that text into a reply. Failures don't throw: a failed connect or send ends in a
 * reply with nothing parsed, and a timeout leaves whatever had arrived by then.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

// Takes numeric IPv4 or IPv6 addresses only, so a name such as "localhost" gives -1. The caller
// closes the returned descriptor.
int connect_tcp(const std::string& host, std::uint16_t port) {
  sockaddr_in6 in6{};
  sockaddr_in in{};
  const sockaddr* addr = nullptr;
  socklen_t len = 0;
  int family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    addr = reinterpret_cast<const sockaddr*>(&in);
    len = sizeof in;
  } else if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
    family = AF_INET6;
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    addr = reinterpret_cast<const sockaddr*>(&in6);
    len = sizeof in6;
  } else {
    return -1;
  }
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, addr, len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error here; a SIGPIPE would by
    // default end the process.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_until_close(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  for (;;) {
    // Worked out afresh each round, so interrupted calls and slow trickles of data can't stretch
    // the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

ReadToEnd read_to_end(int fd, std::chrono::milliseconds timeout) {
  ReadToEnd out;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (out.end < 0 && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An orderly close sets `end` to 0 and a failure to its errno; on a timeout it keeps its
    // starting value.
    if (n > 0) out.received.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) out.end = n == 0 ? 0 : errno;
  }
  return out;
}

HttpReply parse_reply(const std::string& raw) {
  HttpReply r;
  r.raw = raw;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  r.head = raw.substr(0, end + 4);
  r.body = raw.substr(end + 4);
  const auto first = raw.find("\r\n");
  r.status_line = raw.substr(0, first);
  std::size_t pos = first + 2;
  // `end` is where the last header's own line break starts. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n",
  // `first` is 15 and `end` 21: the one pass starts at 17 and leaves `pos` at 23, which stops the
  // loop.
  while (pos < end + 2) {
    const auto eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    pos = eol + 2;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Names are in lower case by now; a repeated header keeps only its last value.
    r.headers[name] = value;
  }
  return r;
}

HttpReply http_exchange(const std::string& host, std::uint16_t port, const std::string& request,
                        std::chrono::milliseconds timeout) {
  const int fd = connect_tcp(host, port);
  if (fd < 0) return {};
  std::string raw;
  if (send_bytes(fd, request)) raw = read_until_close(fd, timeout);
  close(fd);
  return parse_reply(raw);
}

std::string host_header(const std::string& host, std::uint16_t port) {
  // A colon marks an IPv6 address, which needs brackets: "::1" with port 8080 becomes
  // "[::1]:8080".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

HttpReply http_get(const std::string& host, std::uint16_t port, const std::string& target) {
  // Without "Connection: close" a server may keep the connection open, and the read would last its
  // whole timeout.
  return http_exchange(host, port, "GET " + target + " HTTP/1.1\r\nHost: " + host_header(host, port) + "\r\nConnection: close\r\n\r\n");
}

}  // namespace testing_support
