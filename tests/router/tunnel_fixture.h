// The router behind the tunnel port as well as the local port: the real tunnel accept loop on a
// loopback port, with the public host name and the console flag set as the connector would.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "cloud/remote_access.h"
#include "router_fixture.h"
#include "server/tunnel_port.h"
#include "workers/workers.h"

namespace router_test {

inline constexpr const char* kTunnelHost = "site.example.net";

class TunnelServer : public RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto l = server::find_port_listener_on("127.0.0.1", 0);
    ASSERT_TRUE(l) << l.error().message;
    tunnel_port = base::local_address(l->fd)->port;
    cloud::set_remote_host_name(kTunnelHost);
    cloud::remote_console_allowed().store(true);
    tunnel_loop = std::thread([this, fd = l->fd] {
      workers::accept_tunnel_port(fd, tunnel_stop, [path = db_path()](int c) { server::serve_tunnel_connection(c, path); });
    });
  }
  void TearDown() override {
    tunnel_stop.store(true);
    if (tunnel_loop.joinable()) tunnel_loop.join();
    cloud::remote_console_allowed().store(false);
    cloud::set_remote_host_name("");
    RouterServer::TearDown();
  }

  testing_support::HttpReply tunnel_send(const std::string& request) {
    return testing_support::http_exchange("127.0.0.1", tunnel_port, request);
  }
  // A request as the connector forwards it: the public Host and the client's address.
  testing_support::HttpReply tunnel_get(const std::string& target, const std::string& headers = {},
                                        const std::string& host_name = kTunnelHost) {
    return tunnel_send("GET " + target + " HTTP/1.1\r\nHost: " + host_name +
                       "\r\ncf-connecting-ip: 198.51.100.7\r\n" + headers + "\r\n");
  }
  testing_support::HttpReply tunnel_post(const std::string& target, const std::string& body,
                                         const std::string& headers = {},
                                         const std::string& origin = std::string("https://") + kTunnelHost) {
    return tunnel_send("POST " + target + " HTTP/1.1\r\nHost: " + std::string(kTunnelHost) +
                       "\r\ncf-connecting-ip: 198.51.100.7\r\nOrigin: " + origin +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
  }

  // Every Set-Cookie line of an answer, as name=value.
  static std::vector<std::string> set_cookies(const testing_support::HttpReply& r) {
    std::vector<std::string> out;
    for (std::size_t at = r.head.find("Set-Cookie: "); at != std::string::npos;
         at = r.head.find("Set-Cookie: ", at + 1)) {
      const std::size_t start = at + 12;
      out.push_back(r.head.substr(start, r.head.find(';', start) - start));
    }
    return out;
  }

  std::uint16_t tunnel_port = 0;
  std::atomic<bool> tunnel_stop{false};
  std::thread tunnel_loop;
};

}  // namespace router_test
