// A console server for router tests: the real accept loop and router on this process's own
// loopback address at a port the system picks, over a fresh database, and a raw-socket client.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "net/streams.h"
#include "platform/registry_store.h"
#include "schema/open.h"
#include "server/accept_loop.h"
#include "server/local_http.h"
#include "server/server_fixture.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace router_test {

class RouterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::use_memory_for_tests(true);
    auto l = server::find_port_listener_on(host, 0);
    ASSERT_TRUE(l) << l.error().message;
    listener = *l;
    listener.local = *base::local_address(listener.fd);
    port = listener.local.port;
    authority = testing_support::host_header(host, port);
  }
  void TearDown() override { stop(); }

  void start(server::ConnectionHandler handler = {}) {
    generation = server::listener_generation().load();
    loop = std::thread([this, handler] {
      if (handler) server::accept_http_with(listener, db_path(), generation, handler);
      else server::accept_http(listener, db_path(), generation);
    });
  }
  void stop() {
    if (!loop.joinable()) return;
    server::listener_generation().fetch_add(1);
    const int fd = testing_support::connect_tcp(host, port);
    loop.join();
    if (fd >= 0) close(fd);
    // Connection threads are detached: the process must not end under one still finishing
    // (OpenSSL's end-of-process clean-up cannot free what a live thread holds).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (net::live_connections().load() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  virtual std::string db_path() const { return temp.path(); }

  testing_support::HttpReply send(const std::string& request,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testing_support::http_exchange(host, port, request, timeout);
  }
  // A GET with this server's Host and any further header lines (each ending in CR LF).
  testing_support::HttpReply get(const std::string& target, const std::string& headers = {},
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return send("GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n" + headers + "\r\n", timeout);
  }
  // A same-origin form POST.
  testing_support::HttpReply post(const std::string& target, const std::string& body, const std::string& headers = {},
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return send("POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body,
                timeout);
  }

  // The session of the first administrator, made through first setup: the cookie's name=value
  // and the CSRF token (both empty when setup refused).
  struct Session {
    std::string cookie;
    std::string csrf;
  };
  Session set_up_first_admin(const std::string& password = "correct-horse-battery") {
    Session s;
    const auto r = post("/api/auth/setup", "purpose=standalone&terms=2026-11-13&username=admin&password=" + password +
                                               "&email=admin%40example.com");
    const auto it = r.headers.find("set-cookie");
    if (it == r.headers.end()) return s;
    s.cookie = it->second.substr(0, it->second.find(';'));
    const auto me = base::json::parse(get("/api/auth/me", "Cookie: " + s.cookie + "\r\n").body);
    if (me && me->find("csrf")) s.csrf = me->find("csrf")->text;
    return s;
  }

  std::string host = server_test::own_loopback_host();
  std::string authority;
  testing_support::TempDb temp;
  server::Listener listener;
  std::uint16_t port = 0;
  std::uint64_t generation = 0;
  std::thread loop;
};

}  // namespace router_test
