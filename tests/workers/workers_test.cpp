#include "workers/workers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <stdexcept>
#include <thread>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

int loopback_listener(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 8);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

TEST(ApplyWorker, AFailedStepWritesOneLineAndFreesTheEndpoint) {
  TempDir dir;
  workers::RunningSet running;
  const std::string endpoint = "10.0.0.5:1621";
  ASSERT_TRUE(running.insert(endpoint));
  int calls = 0;
  ::testing::internal::CaptureStderr();
  workers::apply_worker(schema::connector(dir.file("agent.sqlite")), endpoint, running,
                        [&](db::Db&, const std::string& ep) -> base::Outcome<bool> {
                          EXPECT_EQ(ep, endpoint);
                          if (++calls == 2) return base::refuse(base::RefusalKind::unavailable, "卡機沒有回應");
                          return true;
                        });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "套用工作失敗（10.0.0.5:1621）：卡機沒有回應\n");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(running.contains(endpoint));
  EXPECT_TRUE(running.insert(endpoint)) << "the supervisor may start a new worker";
}

TEST(ApplyWorker, RepeatsWhileWorkMayRemainAndEndsQuietly) {
  TempDir dir;
  workers::RunningSet running;
  running.insert("COM3");
  int calls = 0;
  ::testing::internal::CaptureStderr();
  workers::apply_worker(schema::connector(dir.file("agent.sqlite")), "COM3", running,
                        [&](db::Db&, const std::string&) -> base::Outcome<bool> { return ++calls < 3; });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(running.contains("COM3"));
}

TEST(ApplyWorker, ADatabaseThatCannotBeOpenedEndsItSilently) {
  TempDir dir;
  workers::RunningSet running;
  running.insert("COM3");
  bool called = false;
  ::testing::internal::CaptureStderr();
  workers::apply_worker(schema::connector(dir.file("no-such-folder/agent.sqlite")), "COM3", running,
                        [&](db::Db&, const std::string&) -> base::Outcome<bool> {
                          called = true;
                          return false;
                        });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(called);
  EXPECT_FALSE(running.contains("COM3"));
}

TEST(EventWorker, FreesTheEndpointAfterCollecting) {
  workers::RunningSet running;
  running.insert("10.0.0.6:1621");
  std::string seen;
  int opened = 0;
  db::Connect connect = [&]() -> db::Result<db::Db> {
    ++opened;
    return std::unexpected(db::Error{});
  };
  workers::event_worker(connect, "10.0.0.6:1621", running, [&](const db::Connect& c, const std::string& ep) {
    EXPECT_TRUE(running.contains(ep));
    (void)c();
    seen = ep;
  });
  EXPECT_EQ(seen, "10.0.0.6:1621");
  EXPECT_EQ(opened, 1) << "the collector opens through the worker's connection factory";
  EXPECT_FALSE(running.contains("10.0.0.6:1621"));
}

TEST(TunnelPort, ServesEachConnectionAndClosesOnceStopped) {
  int port = 0;
  int listener = loopback_listener(port);
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  std::thread loop([&] {
    workers::accept_tunnel_port(listener, stop, [&](int fd) {
      int flags = fcntl(fd, F_GETFL);
      EXPECT_EQ(flags & O_NONBLOCK, 0) << "the connection is back in blocking mode";
      close(fd);
      ++served;
    });
  });
  for (int i = 0; i < 2; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(c);
  }
  for (int i = 0; i < 200 && served < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(served.load(), 2);
  auto asked = std::chrono::steady_clock::now();
  stop = true;
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(250));
}

struct FakeStatus {
  int model = 0;
};

TEST(ScanWorker, LeavesAnAddressAfterFourSilentNodes) {
  std::vector<int> asked;
  auto query = [&](const std::string&, int node, std::chrono::milliseconds) -> std::optional<FakeStatus> {
    asked.push_back(node);
    if (node == 2) return FakeStatus{721};
    return std::nullopt;
  };
  std::vector<int> found;
  auto report = [&](workers::ScanHit<FakeStatus> hit) { found.push_back(hit.node); };
  workers::probe_nodes<FakeStatus>("10.0.0.9:1621", {.first_node = 1, .last_node = 254}, query, report);
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(found, (std::vector<int>{2}));
}

TEST(ScanWorker, NeverProbesPastNode255) {
  std::vector<int> asked;
  auto query = [&](const std::string&, int node, std::chrono::milliseconds) -> std::optional<FakeStatus> {
    asked.push_back(node);
    return FakeStatus{};
  };
  auto report = [](workers::ScanHit<FakeStatus>) {};
  workers::probe_nodes<FakeStatus>("10.0.0.9:1621", {.first_node = 253, .last_node = 300}, query, report);
  EXPECT_EQ(asked, (std::vector<int>{253, 254, 255}));
}

TEST(ScanWorker, ProbesOnlyReachableAddressesAndReportsOnTheChannel) {
  int open_port = 0;
  int listener = loopback_listener(open_port);
  int closed_port = 0;
  close(loopback_listener(closed_port));
  const std::string reachable = fmt::format("127.0.0.1:{}", open_port);
  workers::ScanAddresses addresses({fmt::format("127.0.0.1:{}", closed_port), reachable, "not-an-address"});
  base::Channel<workers::ScanHit<FakeStatus>> results(1);
  std::vector<std::string> probed;
  auto query = [&](const std::string& address, int node, std::chrono::milliseconds) -> std::optional<FakeStatus> {
    probed.push_back(address);
    return node == 1 ? std::optional<FakeStatus>(FakeStatus{727}) : std::nullopt;
  };
  std::thread worker([&] {
    workers::scan_worker<FakeStatus>(addresses, {.connect_timeout = std::chrono::milliseconds(500), .first_node = 1,
                                                 .last_node = 10},
                                     query, results);
    results.close();
  });
  auto hit = results.receive();
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->address, reachable);
  EXPECT_EQ(hit->node, 1);
  EXPECT_EQ(hit->status.model, 727);
  EXPECT_FALSE(results.receive());
  worker.join();
  EXPECT_EQ(probed.size(), 5u);  // node 1 answers, then 2 to 5 stay silent
  for (const auto& a : probed) EXPECT_EQ(a, reachable);
  close(listener);
}

}  // namespace
