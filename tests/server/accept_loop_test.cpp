#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "schema/open.h"
#include "console/once_pages.h"
#include "platform/registry_store.h"
#include "server/accept_loop.h"
#include "server/local_http.h"
#include "server_fixture.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "http/answers.h"
#include "net/streams.h"
#include "console/console_page.h"

namespace {

using server_test::eventually;
using testing_support::connect_tcp;
using testing_support::http_get;

constexpr const char* kFixedTail =
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: same-origin\r\n"
    "Content-Security-Policy-Report-Only: default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'self'; object-src 'none'; frame-ancestors 'none'\r\n";

// A listener on this process's own loopback address at a port the system picks, served by an
// accept loop on its own thread until the test ends it with a generation change.
class AcceptLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::use_memory_for_tests(true);
    auto l = server::find_port_listener_on(host, 0);
    ASSERT_TRUE(l) << l.error().message;
    listener = *l;
    listener.local = *base::local_address(listener.fd);
    port = listener.local.port;
  }
  void TearDown() override {
    stop();
    for (int fd : clients) close(fd);
  }
  void start(server::ConnectionHandler handler = {}) {
    generation = server::listener_generation().load();
    loop = std::thread([this, handler] {
      if (handler) server::accept_http_with(listener, temp.path(), generation, handler);
      else server::accept_http(listener, temp.path(), generation);
    });
  }
  void stop() {
    if (!loop.joinable()) return;
    server::listener_generation().fetch_add(1);
    const int fd = connect_tcp(host, port);  // wakes the loop, which closes it unanswered
    loop.join();
    if (fd >= 0) close(fd);
  }
  int client() {
    const int fd = connect_tcp(host, port);
    EXPECT_GE(fd, 0);
    clients.push_back(fd);
    return fd;
  }
  void drop_client(int fd) {
    close(fd);
    std::erase(clients, fd);
  }

  std::string host = server_test::own_loopback_host();
  testing_support::TempDb temp;
  server::Listener listener;
  std::uint16_t port = 0;
  std::uint64_t generation = 0;
  std::thread loop;
  std::vector<int> clients;
};

// Serves a connection by reading it until the client goes: each request held open takes a slot.
void hold_until_closed(std::unique_ptr<net::Stream> conn, const std::string&) {
  char buf[256];
  for (;;) {
    auto n = conn->read(buf, sizeof buf);
    if (n && *n == 0) return;
    if (!n && n.error().code != EAGAIN && n.error().code != EWOULDBLOCK) return;
  }
}

TEST_F(AcceptLoop, SixtyFifthConnectionGetsTheBusyAnswerAndSlotsComeBack) {
  start(hold_until_closed);
  for (int i = 0; i < 64; ++i) testing_support::send_bytes(client(), "GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(eventually([] { return net::live_connections().load() == 64; }));

  const auto busy = http_get(host, port, "/");
  const std::string body = R"({"ok":false,"msg":"目前連線較忙，請稍後重試"})";
  EXPECT_EQ(busy.head, "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n" + kFixedTail + "Retry-After: 2\r\n\r\n");
  EXPECT_EQ(busy.body, body);
  EXPECT_EQ(net::live_connections().load(), 64u);

  // Clients that vanish with their slot: right after the head, inside the body.
  drop_client(clients[0]);
  testing_support::send_bytes(clients[0], "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
  drop_client(clients[0]);
  ASSERT_TRUE(eventually([] { return net::live_connections().load() == 62; }));
  for (int fd : std::vector<int>(clients)) drop_client(fd);
  EXPECT_TRUE(eventually([] { return net::live_connections().load() == 0; }));
}

// The busy answer goes out before the request is read: what the client sent is drained before
// the close, so that the close is a clean one and the answer is not destroyed by a reset.
TEST_F(AcceptLoop, TheBusyAnswerIsNotLostToAReset) {
  start(hold_until_closed);
  for (std::uint64_t i = 0; i < server::MAX_LIVE_CONNECTIONS; ++i) ASSERT_TRUE(server::try_take_connection_slot());
  const int fd = client();
  // A body too large to be awaited with the head (the head alone goes on, to meet the busy
  // answer), and within what a drain takes.
  const std::string body(40000, 'b');
  std::thread sender([&] {
    testing_support::send_bytes(fd, "POST /api/prefs/save HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\n\r\n" + body);
  });
  const auto [received, end] = testing_support::read_to_end(fd);
  shutdown(fd, SHUT_RDWR);
  sender.join();
  for (std::uint64_t i = 0; i < server::MAX_LIVE_CONNECTIONS; ++i) server::release_connection_slot();
  EXPECT_TRUE(received.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << received;
  EXPECT_EQ(end, 0) << "the connection was reset";
}

// A client that asks to be told to send its body ("Expect: 100-continue") is told so as soon as
// its head is in on the rows served before the gate, whose bodies are awaited without a slot; a
// body over its row's cap gets the final answer at once instead.
TEST_F(AcceptLoop, ClientsWaitingToSendTheirBodyBeforeTheGateAreToldToGoOn) {
  start();
  struct Case {
    const char* target;
    std::size_t length;
    const char* first_answer;
  };
  const Case cases[] = {
      {"/api/auth/login", 30, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"/api/auth/setup", 30, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"/api/auth/reset/start", 30, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"/api/auth/reset/finish", 30, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"/api/auth/login-code", 30, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"/api/auth/support", 30, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"/api/tray/prepare-close", 30, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"/api/auth/login", 70000, "HTTP/1.1 413 Content Too Large\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.length));
    const int fd = client();
    ASSERT_TRUE(testing_support::send_bytes(fd, fmt::format("POST {} HTTP/1.1\r\nHost: {}:{}\r\nExpect: 100-continue\r\n"
                                                            "Content-Length: {}\r\n\r\n",
                                                            c.target, host, port, c.length)));
    // What comes before the body is sent, waited for no longer than a client's own pause.
    std::string first;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    while (first.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      first.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(first.starts_with(c.first_answer)) << first;
    if (!first.starts_with("HTTP/1.1 100 ")) continue;
    ASSERT_TRUE(testing_support::send_bytes(fd, std::string(c.length, 'x')));
    const std::string rest = first.substr(25) + testing_support::read_until_close(fd);
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 ") && !rest.starts_with("HTTP/1.1 100")) << rest;
  }
}

// Connections that have not sent a whole head wait without a slot, however many there are.
TEST_F(AcceptLoop, ConnectionsStillSendingTheirHeadTakeNoSlot) {
  start();
  for (int i = 0; i < 100; ++i) {
    const int fd = client();
    if (i % 2) testing_support::send_bytes(fd, "GET / HT");
  }
  const auto page = http_get(host, port, "/");
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(eventually([] { return net::live_connections().load() == 0; }));
  for (int fd : std::vector<int>(clients)) drop_client(fd);
}

// Requests that came with their connection are served by the thread that accepted them, those
// whose head came late by another of the loop's threads; in any mix, every one is answered while
// other connections hold their threads, and every slot comes back.
TEST_F(AcceptLoop, EarlyAndLateHeadsAreAllAnsweredWhileOthersHoldTheirThreads) {
  start([](std::unique_ptr<net::Stream> conn, const std::string& db_path) {
    char first;
    auto n = conn->read(&first, 1);
    if (n && *n == 1 && first == 'H') return hold_until_closed(std::move(conn), db_path);  // "HOLD"
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)conn->write_all(answer);
  });
  // More held connections than threads wait in accept, so serving them cannot stop accepting.
  for (int i = 0; i < 10; ++i) testing_support::send_bytes(client(), "HOLD / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(eventually([] { return net::live_connections().load() == 10; }));

  std::vector<int> late;
  for (int i = 0; i < 20; ++i) {
    late.push_back(client());
    testing_support::send_bytes(late.back(), "GET / HT");
  }
  // The late ones alone first: nothing else comes along to pick them up.
  for (int fd : std::vector<int>(late.begin(), late.begin() + 10)) testing_support::send_bytes(fd, "TP/1.1\r\n\r\n");
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(testing_support::read_until_close(late[i]).starts_with("HTTP/1.1 200 OK\r\n"));

  std::vector<std::thread> early;
  std::atomic<int> early_ok{0};
  for (int i = 0; i < 4; ++i)
    early.emplace_back([&] {
      for (int k = 0; k < 10; ++k)
        if (http_get(host, port, "/").status_line == "HTTP/1.1 200 OK") ++early_ok;
    });
  for (int i = 10; i < 20; ++i) testing_support::send_bytes(late[i], "TP/1.1\r\n\r\n");
  for (int i = 10; i < 20; ++i) EXPECT_TRUE(testing_support::read_until_close(late[i]).starts_with("HTTP/1.1 200 OK\r\n"));
  for (auto& t : early) t.join();
  EXPECT_EQ(early_ok.load(), 40);

  for (int fd : std::vector<int>(clients)) drop_client(fd);
  EXPECT_TRUE(eventually([] { return net::live_connections().load() == 0; }));
}

TEST_F(AcceptLoop, HandlerThatFailsStillGivesItsSlotBack) {
  start([](std::unique_ptr<net::Stream>, const std::string&) { throw std::runtime_error("handler failed"); });
  for (int i = 0; i < 3; ++i) {
    const auto reply = http_get(host, port, "/");
    EXPECT_TRUE(reply.closed_without_answer());
  }
  EXPECT_TRUE(eventually([] { return net::live_connections().load() == 0; }));
}

TEST_F(AcceptLoop, GenerationChangeClosesTheWakingConnectionAndTheListener) {
  start();
  EXPECT_EQ(http_get(host, port, "/nope").status_line, "HTTP/1.1 401 Unauthorized");
  server::listener_generation().fetch_add(1);
  const auto woke = http_get(host, port, "/");
  EXPECT_TRUE(woke.closed_without_answer());
  loop.join();
  EXPECT_LT(connect_tcp(host, port), 0);  // nobody listens there any more
}

TEST_F(AcceptLoop, ConnectionsReachTheRouter) {
  start();
  const auto page = http_get(host, port, "/");
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, console::login_page());  // no session yet
  EXPECT_EQ(http_get(host, port, "/api/nope").status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(eventually([] { return net::live_connections().load() == 0; }));
}

TEST(WebServerStart, ListensOn7010AfterTheBindAndServesTheConsole) {
  platform::registry::use_memory_for_tests(true);
  server_test::FakePortTable table;
  testing_support::TempDb temp;
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  server::LocalBindConfig config;
  config.host = server_test::own_loopback_host();
  auto listener = server::bind_local_listener_with(*db, temp.path(), std::nullopt, config);
  ASSERT_TRUE(listener) << listener.error().message;
  ASSERT_EQ(listener->local.port, 7010);

  // start_web_server parks its thread for good once its loop ends, so it runs detached.
  std::thread([l = *listener, path = temp.path()] { server::start_web_server(l, path, {}); }).detach();
  const auto page = http_get(config.host, 7010, "/");
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(page.body, console::login_page());
  EXPECT_EQ(http_get(config.host, 7010, "/api/nope").status_line, "HTTP/1.1 401 Unauthorized");

  server::listener_generation().fetch_add(1);
  EXPECT_TRUE(http_get(config.host, 7010, "/").closed_without_answer());
  EXPECT_TRUE(eventually([&] { return connect_tcp(config.host, 7010) < 0; }));
}

TEST(WebServerStart, DatabaseThatCannotOpenLeavesNoConsole) {
  auto l = server::find_port_listener_on(server_test::own_loopback_host(), 0);
  ASSERT_TRUE(l);
  const auto at = *base::local_address(l->fd);
  testing::internal::CaptureStderr();
  server::start_web_server(*l, "/nonexistent-folder/agent.sqlite", {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("設備設定載入失敗：", 0), 0u) << err;
  EXPECT_LT(connect_tcp(base::ip_text(at.ip), at.port), 0);
}

using Tls = server_test::SelfSignedTls;

// A connected loopback TCP pair: [0] the server end, [1] the client end.
void tcp_pair(int pair[2]) {
  auto l = server::find_port_listener_on("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const auto at = *base::local_address(l->fd);
  pair[1] = connect_tcp("127.0.0.1", at.port);
  pair[0] = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
  close(l->fd);
}

// Runs `serve` on the server end of a TLS connection over a loopback TCP pair; returns what the
// client read and whether the server ended with a clean close-notify. "{port}" in the request
// becomes the server end's port.
struct TlsExchange {
  std::string received;
  bool clean_close = false;
};
TlsExchange tls_exchange(Tls& tls, const std::string& request,
                         const std::function<void(std::unique_ptr<net::TlsStream>)>& serve) {
  int pair[2] = {-1, -1};
  tcp_pair(pair);
  std::string sent = request;
  if (auto at = sent.find("{port}"); at != std::string::npos)
    sent.replace(at, 6, std::to_string(base::local_address(pair[0])->port));
  std::thread server_side([&] {
    SSL* ssl = SSL_new(tls.server_ctx);
    SSL_set_fd(ssl, pair[0]);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      close(pair[0]);
      return;
    }
    serve(std::make_unique<net::TlsStream>(ssl, pair[0]));
  });
  TlsExchange out;
  SSL* c = SSL_new(tls.client_ctx);
  SSL_set_fd(c, pair[1]);
  if (SSL_connect(c) == 1) {
    if (!sent.empty()) SSL_write(c, sent.data(), static_cast<int>(sent.size()));
    char buf[8192];
    for (;;) {
      const int n = SSL_read(c, buf, sizeof buf);
      if (n > 0) {
        out.received.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      out.clean_close = SSL_get_error(c, n) == SSL_ERROR_ZERO_RETURN;
      break;
    }
  }
  server_side.join();
  SSL_free(c);
  close(pair[1]);
  ERR_clear_error();
  return out;
}

TEST(LanHttpsHandler, SharesTheLimitAndClosesCleanlyWhenFull) {
  signal(SIGPIPE, SIG_IGN);
  Tls tls;
  testing_support::TempDb temp;
  const auto served = tls_exchange(tls, "GET /nope HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n",
                                   [&](std::unique_ptr<net::TlsStream> s) {
                                     server::serve_tls_connection(std::move(s), temp.path());
                                   });
  EXPECT_EQ(testing_support::parse_reply(served.received).status_line, "HTTP/1.1 401 Unauthorized");
  // Served on a connection worker, which gives the slot back a moment after the close.
  EXPECT_TRUE(eventually([] { return net::live_connections().load() == 0; }));

  for (int i = 0; i < 64; ++i) ASSERT_TRUE(server::try_take_connection_slot());
  EXPECT_FALSE(server::try_take_connection_slot());
  const auto full = tls_exchange(tls, "", [&](std::unique_ptr<net::TlsStream> s) {
    server::serve_tls_connection(std::move(s), temp.path());
  });
  EXPECT_TRUE(full.received.empty());
  EXPECT_TRUE(full.clean_close);
  EXPECT_EQ(net::live_connections().load(), 64u);
  for (int i = 0; i < 64; ++i) server::release_connection_slot();

  const auto failing = tls_exchange(tls, "", [&](std::unique_ptr<net::TlsStream> s) {
    server::serve_tls_connection_with(std::move(s), temp.path(), [](std::unique_ptr<net::Stream>, const std::string&) {
      throw std::runtime_error("router failed");
    });
  });
  EXPECT_TRUE(failing.received.empty());
  EXPECT_TRUE(eventually([] { return net::live_connections().load() == 0; }));
}

TEST(ConnectionSlots, CounterNeverPassesTheLimitUnderContention) {
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i)
        if (server::try_take_connection_slot()) ++taken;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 64);
  EXPECT_EQ(net::live_connections().load(), 64u);
  for (int i = 0; i < 64; ++i) server::release_connection_slot();
}

}  // namespace
