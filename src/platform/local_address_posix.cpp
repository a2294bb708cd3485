/*
 * Finds the address by letting the system choose a route: a UDP socket is connected to a public
 * address and then asked for its own end. Without a route the connect fails and the result is
 * none.
 */
#include "platform/local_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// Any routable address serves: connecting a UDP socket only picks the route.
constexpr const char* kPublicAddress = "1.1.1.1";
constexpr std::uint16_t kPublicPort = 80;

}  // namespace

std::optional<std::string> outbound_ipv4_address() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPublicPort);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && inet_pton(AF_INET, kPublicAddress, &to.sin_addr) == 1 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) out = text;
  }
  // Success and failure both pass here, so the socket is closed once on either way.
  close(fd);
  return out;
}

}  // namespace platform
