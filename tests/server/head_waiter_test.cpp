#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/head_waiter.h"
#include "server/local_http.h"
#include "server_fixture.h"
#include "support/http_client.h"

namespace {

using namespace std::chrono_literals;
using server::HeadWaiter;
using server_test::eventually;
using testing_support::connect_tcp;
using testing_support::send_bytes;

// A client connection and the server's end of it, as the accept loop has it.
struct Connected {
  int client = -1;
  int server = -1;
};

class HeadWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = server::find_port_listener_on(host, 0);
    ASSERT_TRUE(l) << l.error().message;
    listener = l->fd;
    port = base::local_address(listener)->port;
  }
  void TearDown() override {
    waiter.reset();
    for (int fd : to_close) close(fd);
    close(listener);
  }
  Connected connect() {
    Connected c;
    c.client = connect_tcp(host, port);
    c.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(c.client, 0);
    EXPECT_GE(c.server, 0);
    to_close.push_back(c.client);
    return c;
  }
  std::string passed_on() {
    std::lock_guard lock(mu);
    return passed;
  }

  std::string host = server_test::own_loopback_host();
  int listener = -1;
  std::uint16_t port = 0;
  std::vector<int> to_close;
  std::mutex mu;
  std::string passed;
  std::unique_ptr<HeadWaiter> waiter = std::make_unique<HeadWaiter>(
      [this](int fd, std::string early) {
        close(fd);
        std::lock_guard lock(mu);
        passed = std::move(early);
      },
      10s, 5s);
};

// What a client sends a moment after connecting is read by the thread that accepted it, to the
// end of the head (and the body of a route served before the gate), without the waiter's thread.
TEST_F(HeadWaiterTest, RequestSentAMomentAfterConnectingGoesOnFromTheAcceptingThread) {
  struct Case {
    const char* name;
    std::string at_once;
    std::string later;  // empty: the client closes instead
  };
  const Case cases[] = {
      {"whole head later", "", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"rest of the head later", "GET / HT", "TP/1.1\r\nHost: a\r\n\r\n"},
      {"sign-in body later", "POST /api/auth/login HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "abcde"},
      {"client gives up", "GET / HT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Connected conn = connect();
    if (!c.at_once.empty()) ASSERT_TRUE(send_bytes(conn.client, c.at_once));
    std::thread client([&] {
      std::this_thread::sleep_for(100ms);  // the client's pause between connecting and sending
      if (c.later.empty()) shutdown(conn.client, SHUT_WR);
      else send_bytes(conn.client, c.later);
    });
    std::string early;
    const auto start = std::chrono::steady_clock::now();
    const HeadWaiter::Added added = waiter->add(conn.server, early, 5s);
    const auto took = std::chrono::steady_clock::now() - start;
    client.join();
    EXPECT_EQ(added, HeadWaiter::Added::ready);
    EXPECT_LT(took, 4s);  // it went on when the request was in, not at the end of the wait
    EXPECT_EQ(early, c.at_once + c.later);
    EXPECT_EQ(waiter->waiting(), 0u);
    close(conn.server);
  }
}

// Only a few callers wait for late heads at once: the next one leaves its client to the waiter
// at once, so that silent connections never hold many of the accepting threads.
TEST_F(HeadWaiterTest, CallersBeyondTheFewThatWaitLeaveTheLateHeadToTheWaiter) {
  std::vector<Connected> waited;
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < server::kMostLingering; ++i) waited.push_back(connect());
  for (const Connected& c : waited)
    callers.emplace_back([&, c] {
      std::string early;
      EXPECT_EQ(waiter->add(c.server, early, 20s), HeadWaiter::Added::ready);
      EXPECT_EQ(early, "GET / HTTP/1.1\r\n\r\n");
      close(c.server);
    });
  ASSERT_TRUE(eventually([&] { return waiter->lingering() == server::kMostLingering; }));

  const Connected next = connect();
  std::string early;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter->add(next.server, early, 20s), HeadWaiter::Added::waiting);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(waiter->waiting(), 1u);

  for (const Connected& c : waited) send_bytes(c.client, "GET / HTTP/1.1\r\n\r\n");
  for (auto& t : callers) t.join();
  EXPECT_EQ(waiter->lingering(), 0u);
}

// A client silent past the wait goes to the waiter, which passes it on once its head comes.
TEST_F(HeadWaiterTest, ClientSilentPastTheWaitIsPassedOnByTheWaiter) {
  const Connected conn = connect();
  ASSERT_TRUE(send_bytes(conn.client, "GET / HT"));
  std::string early;
  EXPECT_EQ(waiter->add(conn.server, early, 20ms), HeadWaiter::Added::waiting);
  EXPECT_EQ(waiter->waiting(), 1u);
  ASSERT_TRUE(send_bytes(conn.client, "TP/1.1\r\n\r\n"));
  EXPECT_TRUE(eventually([&] { return waiter->waiting() == 0 && !passed_on().empty(); }));
  EXPECT_EQ(passed_on(), "GET / HTTP/1.1\r\n\r\n");
}

// While the waiter's thread is behind (here held in a hand-off), a burst of silent connections is
// handed to it only up to what it keeps plus kMostAddsAhead; the callers past that wait for room
// instead of each keeping a descriptor open, and go on once the thread has made it.
TEST_F(HeadWaiterTest, ABurstWhileTheWaitersThreadIsBehindOpensNoMoreThanItsRoom) {
  constexpr std::size_t kKept = 8;
  constexpr std::size_t kRoom = kKept + server::kMostAddsAhead;
  constexpr std::size_t kBurst = kRoom + 20;
  std::mutex held_mu;
  std::condition_variable held_cv;
  bool holding = false, released = false;
  HeadWaiter behind(
      [&](int fd, std::string) {
        close(fd);
        std::unique_lock lock(held_mu);
        holding = true;
        held_cv.notify_all();
        held_cv.wait(lock, [&] { return released; });
      },
      10s, 5s, kKept, kBurst);
  const Connected first = connect();
  std::string early;
  ASSERT_EQ(behind.add(first.server, early), HeadWaiter::Added::waiting);
  ASSERT_TRUE(send_bytes(first.client, "GET / HTTP/1.1\r\n\r\n"));
  {
    std::unique_lock lock(held_mu);
    ASSERT_TRUE(held_cv.wait_for(lock, 10s, [&] { return holding; }));
  }

  std::vector<Connected> burst;
  for (std::size_t i = 0; i < kBurst; ++i) burst.push_back(connect());
  std::atomic<std::size_t> handed{0};
  std::atomic<std::int64_t> full_at{0};
  std::thread caller([&] {
    for (const Connected& c : burst) {
      std::string none;
      (void)behind.add(c.server, none);
      if (handed.fetch_add(1) + 1 == kRoom) full_at = std::chrono::steady_clock::now().time_since_epoch().count();
    }
  });
  ASSERT_TRUE(eventually([&] { return handed.load() >= kRoom; }));
  std::this_thread::sleep_for(300ms);
  // A caller that waited out kMostAddWait goes on: one more a second at most.
  const auto since_full = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(full_at.load());
  const std::size_t allowed = kRoom + static_cast<std::size_t>(since_full / server::kMostAddWait);
  EXPECT_LE(handed.load(), allowed);
  EXPECT_LE(behind.waiting(), allowed);
  EXPECT_LT(handed.load(), kBurst);

  {
    std::lock_guard lock(held_mu);
    released = true;
  }
  held_cv.notify_all();
  caller.join();
  EXPECT_EQ(handed.load(), kBurst);
  EXPECT_TRUE(eventually([&] { return behind.waiting() <= kKept; }));
}

// A client's TLS session over its end of a connection: the handshake, one request, and what comes
// back until the server closes.
std::string tls_request(int fd, SSL_CTX* ctx, const std::string& request) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string got;
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
    char buf[1024];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  }
  SSL_free(ssl);
  ERR_clear_error();
  return got;
}

// On a TLS port the waiter makes the handshake itself and then awaits the head through it, under
// the one deadline: a client that does both goes on with its session and its head, one that
// dribbles its handshake is closed unanswered at the deadline, and plain HTTP stays plain.
TEST_F(HeadWaiterTest, OnATlsPortTheHandshakeAndTheHeadShareTheDeadline) {
  server_test::SelfSignedTls tls;
  const std::shared_ptr<SSL_CTX> config(tls.server_ctx, [](SSL_CTX*) {});
  struct Handed {
    std::string early;
    bool tls = false;
  };
  std::mutex handed_mu;
  std::vector<Handed> handed;
  HeadWaiter tls_port({}, 600ms, 5s);
  const auto arrival = [&] {
    return server::Arrival{[&](server::WaitedConnection w) {
                             {
                               std::lock_guard lock(handed_mu);
                               handed.push_back({w.early, w.tls != nullptr});
                             }
                             if (w.tls) {
                               const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                               SSL_write(w.tls, answer.data(), static_cast<int>(answer.size()));
                               SSL_shutdown(w.tls);
                               SSL_free(w.tls);
                             }
                             close(w.fd);
                           },
                           false, config};
  };
  const auto handed_so_far = [&] {
    std::lock_guard lock(handed_mu);
    return handed.size();
  };

  const std::string request = "GET /api/health HTTP/1.1\r\nHost: office-pc\r\n\r\n";
  const Connected whole = connect();
  tls_port.add(whole.server, arrival());
  EXPECT_EQ(tls_request(whole.client, tls.client_ctx, request), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_EQ(handed_so_far(), 1u);
  EXPECT_EQ(handed[0].early, request);
  EXPECT_TRUE(handed[0].tls);

  const Connected dribbler = connect();
  tls_port.add(dribbler.server, arrival());
  const std::string record = std::string("\x16\x03\x01\x40\x00", 5) + std::string(64, '\x01');
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (std::size_t i = 0; i < record.size() && !closed; ++i) {
    (void)::send(dribbler.client, record.data() + i, 1, MSG_NOSIGNAL);
    pollfd p{dribbler.client, POLLIN, 0};
    closed = poll(&p, 1, 100) > 0;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(handed_so_far(), 1u) << "closed without going on";

  const Connected plain = connect();
  tls_port.add(plain.server, arrival());
  ASSERT_TRUE(send_bytes(plain.client, "GET /people HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return handed_so_far() == 2; }));
  EXPECT_EQ(handed[1].early, "GET /people HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(handed[1].tls);
}

}  // namespace
