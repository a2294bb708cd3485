// The branch host's link against the head office's own endpoint in this process: the upgrade,
// the welcome, a relayed exchange, the close on unpairing and the refusal of a stale token.
#include "remote/branch_host_link.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "branch/branch_exchange.h"
#include "branch/branch_register.h"
#include "branch/live_links.h"
#include "remote/branch_host_pairing.h"
#include "cloud/remote_access.h"
#include "router/tunnel_fixture.h"
#include "schema/open.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Polls every 10 milliseconds and gives up after the limit, so a condition that is never met fails
// a check instead of hanging the test. The condition is tried at least once, and once more after
// the last sleep before the limit is looked at.
template <class Test>
bool soon(Test test, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!test()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A card machine on loopback that answers "ab" to the first packet and hangs up.
class AnsweringMachine {
 public:
  AnsweringMachine() {
    fd_ = testing_support::listen_on_loopback(port_, 4);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char b[64];
      const ssize_t n = ::recv(c, b, sizeof b, 0);
      // Stored before the answer is sent: a test that has received "ab" can then expect got() to
      // hold the packet.
      got_ = n > 0 ? std::string(b, static_cast<std::size_t>(n)) : "";
      (void)::send(c, "ab", 2, MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // Shutting the listener down frees the thread if no one ever connected; the descriptor is closed
  // once the thread has finished with it.
  ~AnsweringMachine() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string got() const { return got_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string got_;
};

// Pairs a branch host with a head office in the same process before each test. The inherited temp
// holds the head office's database, and host holds that of the branch PC.
class BranchHostLink : public router_test::TunnelServer {
 protected:
  void SetUp() override {
    TunnelServer::SetUp();
    // The link permission and the host name are process-wide and are set before the pairing, which
    // goes through the real tunnel port. The base SetUp has to come first, as it provides that
    // port.
    cloud::branch_link_allowed().store(true);
    cloud::set_remote_host_name("127.0.0.1:" + std::to_string(tunnel_port));
    auto hq = schema::open_db(temp.path()).value();
    ASSERT_TRUE(hq.run("INSERT INTO branches(name, created_at) VALUES ('台中', 1)"));
    branch_id = hq.last_insert_rowid();
    // A pairing code belongs to a branch, so the row and its id must exist first.
    const std::string code = branch::new_pairing_code(hq, branch_id).value();
    auto host_db = schema::open_db(host.path()).value();
    auto paired = remote::pair_branch_host(host_db, host.path(),
                                           "http://127.0.0.1:" + std::to_string(tunnel_port) + "/" + code);
    ASSERT_TRUE(paired) << paired.error().text;
    remote::link_stop_flag().store(false);
  }
  void TearDown() override {
    // The stop comes before the wait, or a run that is still linked would keep wait() blocked. The
    // future is invalid when no run was started or when the test has already taken its result.
    remote::link_stop_flag().store(true);
    if (run.valid()) run.wait();
    // The head office's side notes the branch as seen when its link ends; that must be over
    // before the database and the process go.
    EXPECT_TRUE(soon([] { return branch::live_branch_link_count().load() == 0; }));
    // Cleared after the run is over; earlier, the run could miss the stop. The remaining switches
    // go back as well, so the next test finds them off.
    remote::link_stop_flag().store(false);
    remote::link_wake_flag().store(false);
    cloud::branch_link_allowed().store(false);
    TunnelServer::TearDown();
  }
  // The state is copied into the task because callers may pass a temporary. The task also uses the
  // fixture itself, which TearDown keeps alive by waiting for it.
  void start(const remote::HostState& state) {
    run = std::async(std::launch::async, [this, state] { return remote::run_branch_host_link(state, host.path()); });
  }

  testing_support::TempDb host;
  std::int64_t branch_id = 0;
  std::future<remote::LinkEnd> run;
};

TEST_F(BranchHostLink, RelaysTheHeadOfficesExchangeAndClosesOnUnpairing) {
  // The rename happens after pairing, so the host's file still says 台中 and the new name can reach
  // it through the welcome alone.
  ASSERT_TRUE(schema::open_db(temp.path())->run("UPDATE branches SET name='台中二店' WHERE id=?1", branch_id));
  start(remote::load_host_state(host.path()).value());
  // The two sides learn of the link separately: the exchange needs it in the head office's
  // register, and the stored name is checked once the host reports itself connected.
  ASSERT_TRUE(soon([&] { return branch::find_live_link(branch_id).has_value(); }));
  ASSERT_TRUE(soon([] { return remote::link_status().phase == "connected"; }));
  EXPECT_EQ(remote::load_host_state(host.path())->branch_name, "台中二店");  // the welcome's new name

  AnsweringMachine machine;
  const std::uint8_t packet[] = {0x7e, 0x01};
  // The head office's call travels over the link to the host, which dials the card machine and
  // sends back what it hears. The end is Eof because the machine hangs up after its two bytes.
  auto reply = branch::exchange_at_branch(protocol::BranchAddress{branch_id, machine.addr()}, packet, 5s,
                                          protocol::ReplyEnd::standard());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(std::string(reply->bytes.begin(), reply->bytes.end()), "ab");
  EXPECT_EQ(reply->end, protocol::TransportReply::End::Eof);
  EXPECT_EQ(machine.got(), std::string("\x7e\x01"));

  // Unpairing must end the run as stopped; a retry would have the host link again with a pairing
  // it no longer has. The bounded wait comes before get(), which would otherwise block without
  // limit.
  ASSERT_TRUE(remote::unpair_branch_host(host.path()));
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(std::holds_alternative<remote::LinkStopped>(run.get()));
  EXPECT_TRUE(soon([&] { return !branch::find_live_link(branch_id).has_value(); }));
}

TEST_F(BranchHostLink, AStaleTokenIsRefused) {
  auto state = remote::load_host_state(host.path()).value();
  // It has the length of a real token, so the shape gives no reason to refuse it and the head
  // office has to decide.
  state.token = std::string(64, 'x');
  start(state);
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  const auto end = run.get();
  ASSERT_TRUE(std::holds_alternative<remote::LinkRefused>(end));
  EXPECT_EQ(std::get<remote::LinkRefused>(end).message,
            "總公司不接受這台：可能已在總公司解除配對、停用或刪除這家分店。請到總公司確認，必要時重新配對");
}

TEST_F(BranchHostLink, AnAddressThatCannotBeUsedIsRefusedAndAnAbsentOneRetried) {
  auto state = remote::load_host_state(host.path()).value();
  // A foreign scheme, a missing scheme and an underscore in the host name. These are final because
  // trying again cannot mend an address.
  for (const char* hq : {"ftp://hq", "hq.example.com", "https://bad_name"}) {
    state.hq = hq;
    auto end = remote::run_branch_host_link(state, host.path());
    ASSERT_TRUE(std::holds_alternative<remote::LinkRefused>(end)) << hq;
    EXPECT_EQ(std::get<remote::LinkRefused>(end).message, "總公司網址格式不對");
  }
  // The address is well formed but nothing is expected to listen on port 1, so the failure may
  // pass and the run asks for a retry.
  state.hq = "http://127.0.0.1:1";
  auto end = remote::run_branch_host_link(state, host.path());
  ASSERT_TRUE(std::holds_alternative<remote::LinkRetry>(end));
  EXPECT_EQ(std::get<remote::LinkRetry>(end).message, "連不上總公司");
}

}  // namespace
