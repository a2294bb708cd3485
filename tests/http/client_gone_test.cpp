#include "http/client_gone.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "schema/open.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

namespace {

// Counting that runs for minutes unless something stops it.
constexpr std::string_view kEndless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4000000000) SELECT count(*) FROM n";
constexpr std::string_view kShort =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300000) SELECT count(*) FROM n";

// A connected pair on 127.0.0.1: the client's end and the server's.
struct Pair {
  int client = -1, server = -1;
  Pair() {
    std::uint16_t port = 0;
    const int listener = testing_support::listen_on_loopback(port);
    EXPECT_GE(listener, 0);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(server, 0);
    ::close(listener);
  }
  ~Pair() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  void hang_up() {
    ::close(client);
    client = -1;
  }
};

TEST(StopWhenClientGone, AReadStopsWhenItsClientHasHungUpAndOnlyThen) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db) << db.error().display();
  {
    // A client that hung up: the endless read ends at once.
    Pair p;
    p.hang_up();
    http::StopWhenClientGone stop(*db, p.server);
    auto n = db->query_int(kEndless);
    EXPECT_FALSE(n);
    EXPECT_TRUE(stop.client_gone());
  }
  {
    // A client still there, with a next request waiting to be read: the read runs to its end.
    Pair p;
    ASSERT_EQ(::send(p.client, "GET / HTTP/1.1\r\n", 16, 0), 16);
    http::StopWhenClientGone stop(*db, p.server);
    auto n = db->query_int(kShort);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(n->value_or(0), 300000);
    EXPECT_FALSE(stop.client_gone());
  }
  {
    // Once the watch is dropped, the connection no longer looks at the socket it served.
    Pair p;
    { http::StopWhenClientGone stop(*db, p.server); }
    p.hang_up();
    auto n = db->query_int(kShort);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(n->value_or(0), 300000);
  }
}

}  // namespace
