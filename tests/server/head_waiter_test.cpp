#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
