#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/net_info.h"
#include "server/local_http.h"
#include "base/net_address.h"

namespace {

using platform::net_info::Family;

std::optional<int> owner_of(Family family, std::uint16_t port) {
  auto rows = platform::net_info::tcp_listeners(family, port);
  if (!rows) return std::nullopt;
  for (const auto& r : *rows)
    if (r.port == port) return r.owner_pid;
  return std::nullopt;
}

int listen_any_port(int family) {
  const int fd = socket(family, SOCK_STREAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(ss);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    len = sizeof in6;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(NetInfo, ListenersAreNamedWithTheirOwningProcess) {
  const int mine = listen_any_port(AF_INET);
  ASSERT_GE(mine, 0);
  const auto my_port = base::local_address(mine)->port;
  EXPECT_EQ(owner_of(Family::V4, my_port), getpid());

  if (const int mine6 = listen_any_port(AF_INET6); mine6 >= 0) {
    EXPECT_EQ(owner_of(Family::V6, base::local_address(mine6)->port), getpid());
    close(mine6);
  }

  // Another process holds a port: the check names it without binding.
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(to_child[1]);
    close(to_parent[0]);
    const int fd = listen_any_port(AF_INET);
    sockaddr_in in{};
    socklen_t len = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    const std::uint16_t port = ntohs(in.sin_port);
    (void)!write(to_parent[1], &port, sizeof port);
    char c;
    (void)!read(to_child[0], &c, 1);  // until the parent is done
    _exit(0);
  }
  std::uint16_t child_port = 0;
  ASSERT_EQ(read(to_parent[0], &child_port, sizeof child_port), static_cast<ssize_t>(sizeof child_port));
  EXPECT_EQ(owner_of(Family::V4, child_port), child);
  auto refused = server::find_port_listener(child_port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "連接埠 " + std::to_string(child_port) + " 已被其他程式使用");
  close(to_child[1]);
  waitpid(child, nullptr, 0);
  close(to_child[0]);
  close(to_parent[0]);
  close(to_parent[1]);

  auto own = server::find_port_listener(my_port);  // our own listener passes the table; the bind fails
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().code, EADDRINUSE);
  close(mine);
}

}  // namespace
