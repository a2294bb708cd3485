// The tunnel port beside the local console: strangers' slow heads there wait without a slot or a
// thread, and the remote console is served in slots of its own.
#include "server/tunnel_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "branch/link_endpoint.h"
#include "router/tunnel_fixture.h"
#include "support/resident_memory.h"
#include "support/slow_clients.h"

namespace {

using namespace std::chrono_literals;

class TunnelPortHeads : public router_test::TunnelServer {
 protected:
  void SetUp() override {
    TunnelServer::SetUp();
    start();
  }
  void TearDown() override {
    for (int fd : strangers) close(fd);
    // The strangers' ends are served too (as heads cut off); their slots come back first.
    EXPECT_TRUE(server_test::eventually(
        [] { return net::live_connections().load() == 0 && server::live_remote_connections() == 0; }));
    cloud::branch_link_allowed().store(false);
    TunnelServer::TearDown();
  }
  // `count` connections to the tunnel port that send `head` and then nothing more.
  void open_strangers(int count, const std::string& head) {
    for (int i = 0; i < count; ++i) {
      strangers.push_back(testing_support::connect_tcp("127.0.0.1", tunnel_port));
      ASSERT_GE(strangers.back(), 0);
      ASSERT_TRUE(testing_support::send_bytes(strangers.back(), head));
    }
  }
  std::vector<int> strangers;
};

// More heads than the console and the remote port have slots, none of them ending: the local
// console answers throughout, signed out, and the remote console answers too; neither kind of
// slot is held; and a head that ends at last is served.
TEST_F(TunnelPortHeads, SlowHeadsHoldNeitherTheConsolesSlotsNorTheRemotePorts) {
  open_strangers(80, std::string("GET /api/health HTTP/1.1\r\nHost: ") + router_test::kTunnelHost + "\r\n");
  const auto local = testing_support::timed_requests("127.0.0.1", host, port,
                                                     "GET / HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", 20, 50ms, 2s);
  EXPECT_EQ(local.answered, 20) << "slowest " << local.slowest << " s " << local.missed;
  EXPECT_EQ(tunnel_get("/api/health").status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(server_test::eventually(
      [] { return net::live_connections().load() == 0 && server::live_remote_connections() == 0; }));

  ASSERT_TRUE(testing_support::send_bytes(strangers.front(), "cf-connecting-ip: 198.51.100.7\r\n\r\n"));
  const auto finished = testing_support::parse_reply(testing_support::read_until_close(strangers.front()));
  EXPECT_EQ(finished.status_line, "HTTP/1.1 200 OK");
}

// The remote port's slots and the console's are apart: with every console slot taken the remote
// console still answers, and with every remote slot taken the local console does, while the
// tunnel's request is closed unanswered.
TEST_F(TunnelPortHeads, TheRemotePortHasSlotsOfItsOwn) {
  // Every slot of one kind, taken here and given back when dropped.
  struct AllSlots {
    std::vector<server::ConnectionSlot> held;
    explicit AllSlots(bool remote) {
      while (remote ? server::try_take_remote_slot() : server::try_take_connection_slot())
        held.push_back(remote ? server::ConnectionSlot::adopt_remote() : server::ConnectionSlot::adopt());
    }
  };
  {
    const AllSlots console(false);
    EXPECT_EQ(console.held.size(), server::MAX_LIVE_CONNECTIONS);
    EXPECT_EQ(tunnel_get("/api/health").status_line, "HTTP/1.1 200 OK");
  }
  // The request just answered gives its slot back a moment after its close.
  ASSERT_TRUE(server_test::eventually([] { return server::live_remote_connections() == 0; }));
  {
    const AllSlots remote(true);
    EXPECT_EQ(remote.held.size(), server::MAX_REMOTE_CONNECTIONS);
    EXPECT_TRUE(tunnel_get("/api/health").closed_without_answer());
    EXPECT_EQ(get("/").status_line, "HTTP/1.1 200 OK");
  }
  EXPECT_EQ(tunnel_get("/api/health").status_line, "HTTP/1.1 200 OK");
}

// Branch heads that stop short wait without a thread each; once whole they reach the branch door.
TEST_F(TunnelPortHeads, SlowBranchHeadsStartNoThread) {
  cloud::branch_link_allowed().store(true);
  const auto before = testing_support::thread_count();
  open_strangers(50, std::string("GET /branch/v1/link HTTP/1.1\r\nHost: ") + router_test::kTunnelHost + "\r\n");
  // A whole request after them is answered: the port has taken in the strangers before it.
  EXPECT_EQ(tunnel_get("/api/health").status_line, "HTTP/1.1 200 OK");
  EXPECT_LT(testing_support::thread_count(), before + 10);

  ASSERT_TRUE(testing_support::send_bytes(strangers.back(), "\r\n"));
  const auto refused = testing_support::parse_reply(testing_support::read_until_close(strangers.back()));
  EXPECT_EQ(refused.status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(refused.body, R"({"error":")" + std::string(branch::kBadTokenText) + R"(","ok":false})");
}

}  // namespace
