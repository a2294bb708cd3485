#include "platform/udp_query.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

struct AddrList {
  addrinfo* list = nullptr;
  ~AddrList() {
    if (list) ::freeaddrinfo(list);
  }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> udp_query(std::string_view host, std::uint16_t port,
                                                   std::span<const std::uint8_t> request,
                                                   std::chrono::milliseconds time_out, std::size_t max_reply) {
  Socket s{::socket(AF_INET, SOCK_DGRAM, 0)};
  if (s.fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(time_out.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((time_out.count() % 1000) * 1000);
  (void)::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  AddrList found;
  const std::string name(host), service = std::to_string(port);
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found.list) != 0 || !found.list) return std::nullopt;
  // Connected, so the kernel passes on only datagrams from the address asked.
  if (::connect(s.fd, found.list->ai_addr, found.list->ai_addrlen) != 0) return std::nullopt;
  if (::send(s.fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return std::nullopt;
  std::vector<std::uint8_t> reply(max_reply);
  const ssize_t n = ::recv(s.fd, reply.data(), reply.size(), 0);
  if (n < 0) return std::nullopt;
  reply.resize(static_cast<std::size_t>(n));
  return reply;
}

}  // namespace platform
