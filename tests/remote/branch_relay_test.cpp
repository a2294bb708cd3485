// The branch host's reading of the head office's device requests and its replies.
#include "remote/branch_relay.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "remote/branch_host_link.h"
#include "support/loopback_socket.h"

namespace {

namespace json = base::json;

json::Value request(const std::string& members) { return json::parse(R"({"t":"x",)" + members + "}").value(); }

TEST(RelayRequest, RefusesBadRequestsAtOnce) {
  struct Case {
    const char* members;
    const char* reply;
  };
  for (const Case& c : {
           Case{R"("addr":"192.168.1.20:1621","pkt":"AQ==","ms":500,"until":"std")",
                R"({"id":0,"kind":"invalid_input","msg":"缺少編號","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":"192.168.1.20:1621","pkt":"","ms":500,"until":"std")",
                R"({"id":7,"kind":"invalid_input","msg":"封包是空的","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":"192.168.1.20:1621","pkt":"A","ms":500,"until":"std")",
                R"({"id":7,"kind":"invalid_input","msg":"封包格式錯誤","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":5,"pkt":"AQ==","ms":500,"until":"std")",
                R"({"id":7,"kind":"invalid_input","msg":"缺少卡機位址","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":"COM3","pkt":"AQ==","ms":500,"until":"std")",
                R"({"id":7,"kind":"invalid_input","msg":"卡機位址不是 IP:Port","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":"door.local:1621","pkt":"AQ==","ms":500,"until":"std")",
                R"({"id":7,"kind":"invalid_input","msg":"卡機位址不是 IP:Port","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":"192.168.1.20:1621","pkt":"AQ==","ms":0,"until":"std")",
                R"({"id":7,"kind":"invalid_input","msg":"缺少逾時","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":"192.168.1.20:1621","pkt":"AQ==","ms":500,"until":"h_open:256")",
                R"({"id":7,"kind":"invalid_input","msg":"不認得的收取方式","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":"192.168.1.20:1621","pkt":"AQ==","ms":500,"until":"STD")",
                R"({"id":7,"kind":"invalid_input","msg":"不認得的收取方式","sent":false,"t":"r"})"},
           Case{R"("id":7,"addr":"192.168.1.20:1621","pkt":"AQ==","ms":500,"until":"h_open:")",
                R"({"id":7,"kind":"invalid_input","msg":"不認得的收取方式","sent":false,"t":"r"})"}}) {
    auto read = remote::read_relay_request(request(c.members));
    ASSERT_TRUE(std::holds_alternative<json::Value>(read)) << c.members;
    EXPECT_EQ(json::dump(std::get<json::Value>(read)), c.reply) << c.members;
  }
}

TEST(RelayRequest, ReadsTheLimitRuleAndAddress) {
  auto read = remote::read_relay_request(
      request(R"("id":9,"addr":"[::1]:1621","pkt":"AQI=","ms":120000,"until":"h_open:3")"));
  ASSERT_TRUE(std::holds_alternative<remote::RelayRequest>(read));
  const auto& r = std::get<remote::RelayRequest>(read);
  EXPECT_EQ(r.id, 9u);
  EXPECT_EQ(r.addr, "[::1]:1621");
  EXPECT_EQ(r.packet, std::string("\x01\x02"));
  EXPECT_EQ(r.timeout, std::chrono::seconds(30));
  EXPECT_EQ(r.until, protocol::ReplyEnd::h_open(3));
}

// A loopback card machine that accepts and then does what the case asks.
class FakeMachine {
 public:
  explicit FakeMachine(std::function<void(int)> behave) {
    fd_ = testing_support::listen_on_loopback(port_, 4);
    thread_ = std::thread([this, behave] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) behave(c);
    });
  }
  ~FakeMachine() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string run_one(const std::string& addr, std::uint64_t ms) {
  auto read = remote::read_relay_request(request(R"("id":3,"addr":")" + addr + R"(","pkt":"AQ==","ms":)" +
                                                 std::to_string(ms) + R"(,"until":"std")"));
  remote::RelayShared shared;
  shared.in_flight = 1;
  remote::relay_worker(std::get<remote::RelayRequest>(read), shared);
  auto replies = shared.replies.take_all();
  EXPECT_EQ(shared.in_flight.load(), 0u);
  return replies.empty() ? "" : replies.front();
}

TEST(RelayWorker, RepliesByHowReadingEnded) {
  {
    FakeMachine silent([](int c) {
      char b[16];
      (void)::recv(c, b, sizeof b, 0);
      ::sleep(1);
      ::close(c);
    });
    EXPECT_EQ(run_one(silent.addr(), 200), R"({"bytes":"","end":"timeout","id":3,"sent":true,"t":"r"})");
  }
  {
    FakeMachine early([](int c) {
      char b[16];
      (void)::recv(c, b, sizeof b, 0);
      (void)::send(c, "ab", 2, 0);
      ::close(c);
    });
    EXPECT_EQ(run_one(early.addr(), 5000), R"({"bytes":"YWI=","end":"eof","id":3,"sent":true,"t":"r"})");
  }
  {
    FakeMachine flood([](int c) {
      char b[16];
      (void)::recv(c, b, sizeof b, 0);
      const std::string lots(80000, 'z');
      (void)::send(c, lots.data(), lots.size(), MSG_NOSIGNAL);
      ::close(c);
    });
    EXPECT_NE(run_one(flood.addr(), 5000).find(R"("end":"overflow")"), std::string::npos);
  }
  const std::string refused = run_one("127.0.0.1:1", 500);
  EXPECT_NE(refused.find(R"("sent":false)"), std::string::npos) << refused;
}

TEST(RelayWorker, TheSixtyFifthRequestInFlightIsRefused) {
  auto shared = std::make_shared<remote::RelayShared>();
  shared->in_flight = remote::kMaxRelaysInFlight;
  remote::RelayRequest r;
  r.id = 65;
  auto refusal = remote::start_relay(r, shared);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(json::dump(*refusal), R"({"id":65,"kind":"other","msg":"分店主機同時處理的請求太多","sent":false,"t":"r"})");
  EXPECT_EQ(shared->in_flight.load(), remote::kMaxRelaysInFlight);
}

TEST(RelayWorker, ARequestIsTakenAgainOnceOneInFlightFinishes) {
  using namespace std::chrono_literals;
  std::promise<void> answer;
  FakeMachine held([f = answer.get_future().share()](int c) {
    char b[16];
    (void)::recv(c, b, sizeof b, 0);
    f.wait();
    (void)::send(c, "ok", 2, MSG_NOSIGNAL);
    ::close(c);
  });
  auto shared = std::make_shared<remote::RelayShared>();
  shared->in_flight = remote::kMaxRelaysInFlight - 1;  // 63 others still running
  auto read = remote::read_relay_request(request(R"("id":1,"addr":")" + held.addr() + R"(","pkt":"AQ==","ms":10000,"until":"std")"));
  auto held_request = std::get<remote::RelayRequest>(read);
  EXPECT_FALSE(remote::start_relay(held_request, shared));
  auto next = std::get<remote::RelayRequest>(
      remote::read_relay_request(request(R"("id":2,"addr":"127.0.0.1:1","pkt":"AQ==","ms":500,"until":"std")")));
  EXPECT_TRUE(remote::start_relay(next, shared));  // the 65th
  answer.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const auto replies_by = [&](std::size_t count) {
    std::deque<std::string> got;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      for (auto& r : shared->replies.take_all()) got.push_back(std::move(r));
      std::this_thread::sleep_for(1ms);
    }
    return got;
  };
  EXPECT_EQ(replies_by(1), (std::deque<std::string>{R"({"bytes":"b2s=","end":"eof","id":1,"sent":true,"t":"r"})"}));
  // The place is free by the time its reply can be sent: a head office answering the reply
  // with its next request is not refused. This one fails at the closed port, with a reply.
  EXPECT_FALSE(remote::start_relay(next, shared));
  const auto later = replies_by(1);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_NE(later.front().find(R"("id":2,"kind":)"), std::string::npos) << later.front();
  EXPECT_EQ(shared->in_flight.load(), remote::kMaxRelaysInFlight - 1);
}

TEST(LinkBackoff, DoublesToAMinuteAndStartsAgainAfterALongRun) {
  std::uint64_t b = 0;
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(b = remote::next_backoff(b, 3));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(remote::next_backoff(60, 60), 1u);
  EXPECT_EQ(remote::next_backoff(60, 59), 60u);
}

}  // namespace
