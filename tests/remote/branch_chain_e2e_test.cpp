// Two instances on one machine: this process is the head office (its tunnel port behind the
// stand-in connector, which ends TLS with a test authority as the public side would), and a
// `serve` process of its own is the branch host, paired over that TLS and linked by its
// supervisor. The card machine is the simulator, reachable only through the branch host.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include "api/device_forms.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "branch/branch_exchange.h"
#include "branch/branch_register.h"
#include "branch/live_links.h"
#include "cli/dispatcher.h"
#include "cloud/cloud_client.h"
#include "devices/device_admin.h"
#include "event/collection_fixture.h"
#include "platform/process.h"
#include "protocol/branch_link.h"
#include "protocol/exchange.h"
#include "protocol/model_probe.h"
#include "remote/branch_host.h"
#include "remote/branch_host_pairing.h"
#include "cloud/remote_access.h"
#include "server/tunnel_port.h"
#include "server/accept_loop.h"
#include "server/local_http.h"
#include "support/fake_cloud.h"
#include "support/loopback_socket.h"
#include "support/test_tls.h"
#include "workers/workers.h"

namespace {

using namespace collection_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint8_t kNode = 2;

class Child {
 public:
  Child(const std::vector<std::string>& argv, const platform::ChildOptions& options = {}) {
    auto child = platform::start_child_process(argv, nullptr, options);
    if (!child) throw std::runtime_error(child.error());
    child_ = *child;
  }
  ~Child() { stop(); }
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    platform::kill_child(child_);
    (void)platform::wait_child(child_);
  }

 private:
  platform::ChildProcess child_;
  bool stopped_ = false;
};

class BranchChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    // The head office: its tunnel port as the connector reaches it, the branch link switched on.
    auto listener = server::find_port_listener_on("127.0.0.1", 0);
    ASSERT_TRUE(listener) << listener.error().message;
    const std::uint16_t tunnel_port = base::local_address(listener->fd)->port;
    tunnel_loop = std::thread([this, fd = listener->fd, path = hq.path] {
      workers::accept_tunnel_port(fd, tunnel_stop, [path](int c) { server::serve_tunnel_connection(c, path); });
    });
    public_port = testing_support::unused_port();
    cloud::set_remote_host_name(fmt::format("localhost:{}", public_port));
    cloud::branch_link_allowed().store(true);
    branch::install_branch_relay();

    // The public side: TLS with a certificate for localhost from the test authority.
    const auto identity = authority.issue("DNS:localhost");
    std::ofstream(folder.file("tls.crt"), std::ios::binary) << identity.cert_pem;
    std::ofstream(folder.file("tls.key"), std::ios::binary) << identity.key_pem;
    std::ofstream(folder.file("ca.pem"), std::ios::binary) << authority.pem();
    // Through a link of its own, so the program's notes of how it was started stay here.
    const std::string connector = folder.file("connector");
    fs::create_symlink(ORVI_FAKE_CONNECTOR, connector);
    platform::ChildOptions options;
    options.environment = {{"TUNNEL_TOKEN", fmt::format("fake;listen={};tunnel={}", public_port, tunnel_port)},
                           {"ORVI_FAKE_CONNECTOR_TLS", folder.file("tls.crt") + ":" + folder.file("tls.key")}};
    connector_process = std::make_unique<Child>(std::vector<std::string>{connector, "tunnel", "run"}, options);
    ASSERT_TRUE(eventually([&] { return testing_support::loopback_accepts(public_port); }, 30s));

    ASSERT_TRUE(hq.db.run("INSERT INTO branches(name, created_at) VALUES ('台中', 1)"));
    branch_id = hq.db.last_insert_rowid();
    endpoint = fmt::format("b{}/{}", branch_id, machine.tcp_endpoint());
  }

  void TearDown() override {
    host_process.reset();
    connector_process.reset();
    // The head office's side notes the branch as seen when its link ends; that must be over
    // before the database and the process go.
    EXPECT_TRUE(eventually([] { return branch::live_branch_link_count().load() == 0; }, 60s));
    tunnel_stop.store(true);
    if (tunnel_loop.joinable()) tunnel_loop.join();
    protocol::set_branch_relay({});
    cloud::branch_link_allowed().store(false);
    cloud::set_remote_host_name("");
  }

  // The branch host's own trust, as its service would have it in a test: the test authority
  // counts only while a local cloud stands in.
  platform::ChildOptions host_options() const {
    platform::ChildOptions o;
    o.environment = {{cloud::kCloudUrlEnv, cloud.url()}, {cloud::kTestCaEnv, folder.file("ca.pem")}};
    return o;
  }

  void pair_and_start_host() {
    const std::string code = branch::new_pairing_code(hq.db, branch_id).value();
    {
      testing_support::ScopedEnv cloud_url(cloud::kCloudUrlEnv, cloud.url());
      testing_support::ScopedEnv ca(cloud::kTestCaEnv, folder.file("ca.pem"));
      auto host_db = must_open(host.path());
      auto paired = remote::pair_branch_host(host_db, host.path(), fmt::format("https://localhost:{}/{}", public_port, code));
      ASSERT_TRUE(paired) << paired.error().text;
    }
    const auto exe = fs::read_symlink("/proc/self/exe").parent_path() / "orvi-access";
    const std::string bind = fmt::format("127.0.0.1:{}", testing_support::unused_port());
    host_process = std::make_unique<Child>(std::vector<std::string>{exe.string(), "serve", host.path(), bind},
                                           host_options());
    ASSERT_TRUE(eventually([&] { return branch::find_live_link(branch_id).has_value(); }, 60s));
  }

  int upload_person(std::uint16_t user, const std::string& card) {
    cli::Io io;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    const int code = cli::run_command_line(
        {"orvi-access", "upload-user", endpoint, std::to_string(kNode),
         std::to_string(user), card, "1234", "王小明"},
        io);
    std::fclose(io.out);
    std::fclose(io.err);
    return code;
  }

  bool machine_holds_person(std::uint16_t user) {
    bool held = false;
    machine.with_node(kNode, [&](sim::NodeState& n) { held = n.persons_e.count(user) != 0; });
    return held;
  }

  std::size_t frames_reaching_the_machine() {
    std::size_t n = 0;
    for (const auto& e : machine.ledger()) n += e.kind == sim::LedgerEntry::Kind::FrameIn;
    return n;
  }

  Site hq;
  testing_support::TempDb host;
  testing_support::TempDir folder;
  testing_support::TestAuthority authority;
  testing_support::FakeCloud cloud{""};
  sim::Simulator machine{sim::options_with({{kNode, sim::Series::E}})};
  std::uint16_t public_port = 0;
  std::int64_t branch_id = 0;
  std::string endpoint;
  std::atomic<bool> tunnel_stop{false};
  std::thread tunnel_loop;
  std::unique_ptr<Child> connector_process, host_process;
};

TEST_F(BranchChain, TheHeadOfficeReachesABranchMachineOnlyThroughItsLiveHost) {
  pair_and_start_host();

  // Added, probed, written with read-back: every frame crosses the branch host.
  auto saved = devices::save_device(
      hq.db,
      api::device_form({{"transport", "tcp"}, {"branch", std::to_string(branch_id)}, {"host", "127.0.0.1"},
                        {"port", machine.tcp_endpoint().substr(machine.tcp_endpoint().rfind(':') + 1)},
                        {"node", std::to_string(kNode)}, {"model", "E"}, {"name", "台中大門"}}),
      1);
  ASSERT_TRUE(saved) << saved.error().text;
  const std::string address = endpoint;
  auto probed = protocol::probe_device_model(address, kNode, 5s);
  ASSERT_TRUE(probed) << probed.error().message;
  ASSERT_TRUE(probed->has_value());
  EXPECT_EQ((*probed)->family, "E");
  ASSERT_EQ(upload_person(17, "4200000017"), 0);
  EXPECT_TRUE(machine_holds_person(17));

  // Events queued at the branch are collected once each.
  for (int i = 0; i < 3; ++i) machine.queue_event(kNode, sim::make_event(nth_event(i)));
  {
    WorkerThread worker(hq.path, address);
    ASSERT_TRUE(eventually(
        [&] {
          return queue_length(machine, kNode) == 0 &&
                 hq.count("SELECT COUNT(*) FROM access_events") == 3 &&
                 hq.count("SELECT COUNT(*) FROM queue_advances WHERE state!='confirmed'") == 0;
        },
        60s));
  }
  expect_exactly_once(hq, machine, address);

  // With the branch host stopped its link goes, and a write fails without a frame being sent.
  host_process->stop();
  ASSERT_TRUE(eventually([&] { return !branch::find_live_link(branch_id).has_value(); }, 60s));
  machine.clear_ledger();
  auto offline = protocol::exchange_frame(address, protocol::encode_short_frame(kNode, 0x24, {}));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message, protocol::kBranchOfflineText);
  EXPECT_NE(upload_person(18, "4200000018"), 0);
  EXPECT_FALSE(machine_holds_person(18));
  EXPECT_EQ(frames_reaching_the_machine(), 0u);
}

}  // namespace
