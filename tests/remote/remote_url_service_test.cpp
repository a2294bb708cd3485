#include "remote/remote_url_worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "../router/router_fixture.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "crypto/sha256.h"
#include "remote/connector_manifest.h"
#include "cloud/remote_access.h"
#include "server/tunnel_port.h"
#include "support/fake_cloud.h"
#include "support/loopback_socket.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CloudAnswer;
using testing_support::CloudRequest;

constexpr const char* kPublicHost = "site-1.tunnel.example";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Key=value lines of what the fake connector was started with.
std::map<std::string, std::string> seen_lines(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

class RemoteUrl : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    env = std::make_unique<testing_support::ScopedEnv>(cloud::kCloudUrlEnv, cloud.url());
    program = read_file(ORVI_FAKE_CONNECTOR);
    ASSERT_FALSE(program.empty());
    files.set_handler([this](const CloudRequest& r) -> std::optional<CloudAnswer> {
      CloudAnswer a;
      a.content_type = "application/octet-stream";
      a.body = program;
      if (r.path != "/cloudflared") a.status = 404;
      return a;
    });
    forward_port = testing_support::unused_port();
    cloud.set_handler([this](const CloudRequest& r) -> std::optional<CloudAnswer> {
      if (r.method != "POST" || r.path != "/api/v1/tunnel") return std::nullopt;
      auto body = base::json::parse(r.body);
      const std::string port = body && body->find("port") ? body->find("port")->text : "";
      CloudAnswer a;
      a.body = base::json::dump(base::json::Object{
          {"ok", true},
          {"token", token_for(port)},
          {"hostname", hostname},
          {"connector", base::json::Object{{"manifest", manifest}, {"sig", signature}}}});
      return a;
    });
    sign(manifest_for(program));
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    s.remote_enabled = true;
    ASSERT_TRUE(cloud::save_cloud_state(db_path(), s));
    clock = std::chrono::steady_clock::now();
  }
  void TearDown() override {
    worker.reset();
    RouterServer::TearDown();
  }

  std::string token_for(const std::string& tunnel_port) const {
    return "fake;listen=" + std::to_string(forward_port) + ";tunnel=" + tunnel_port + ";ready_ms=" +
           std::to_string(ready_ms) + ";mode=" + mode;
  }
  std::string manifest_for(const std::string& bytes) const {
    return "format=1\nproduct=" + remote::connector_product() + "\nversion=2024.6.1\nurl=" + files.url() +
           "/cloudflared\nsha256=" + crypto::sha256_hex(bytes) + "\nsize=" + std::to_string(bytes.size()) + "\n";
  }
  void sign(const std::string& text) {
    manifest = text;
    signature = testing_support::to_hex(
        testing_support::sign_with_development_key(std::string(remote::kConnectorDomainLine) + text));
  }

  remote::RemoteUrlWorker& make_worker() {
    worker.reset();
    phases.clear();
    auto steps = remote::default_remote_url_steps();
    steps.now = [this] { return clock; };
    steps.sleep = [](std::chrono::milliseconds) {};
    steps.serve_tunnel = [](int fd, const std::string& path) { server::serve_tunnel_connection(fd, path); };
    steps.set_status = [this](std::string_view phase, std::string message, std::uint16_t port) {
      if (phases.empty() || phases.back() != phase) phases.emplace_back(phase);
      cloud::set_remote_status(phase, std::move(message), port);
    };
    worker = std::make_unique<remote::RemoteUrlWorker>(db_path(), std::move(steps));
    return *worker;
  }

  // Runs cycles (the fake clock standing still) until the condition holds.
  bool cycle_until(const std::function<bool()>& done, std::chrono::seconds deadline = 30s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      worker->cycle();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  static bool phase_is(std::string_view phase) { return cloud::remote_status_snapshot().phase == phase; }

  cloud::State state() const { return *cloud::load_cloud_state(db_path()); }
  void edit_state(const std::function<void(cloud::State&)>& change) {
    cloud::State s = state();
    change(s);
    ASSERT_TRUE(cloud::save_cloud_state(db_path(), s));
  }
  std::size_t count(const testing_support::FakeCloud& fake, const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.method == method && r.path == path;
    return n;
  }
  std::string program_path() const { return remote::connector_program_path(db_path()); }

  testing_support::HttpReply forwarded_get(const std::string& target, const std::string& host_name) {
    return testing_support::http_exchange("127.0.0.1", forward_port,
                                          "GET " + target + " HTTP/1.1\r\nHost: " + host_name + "\r\n\r\n");
  }

  testing_support::FakeCloud cloud;
  testing_support::FakeCloud files{""};
  std::unique_ptr<testing_support::ScopedEnv> env;
  std::string program, manifest, signature;
  std::string hostname = "Site-1.Tunnel.EXAMPLE";
  std::string mode = "run";
  int ready_ms = 300;
  std::uint16_t forward_port = 0;
  remote::SteadyTime clock;
  std::vector<std::string> phases;
  std::unique_ptr<remote::RemoteUrlWorker> worker;
};

TEST_F(RemoteUrl, WithoutCloudStateEverythingStaysOff) {
  std::filesystem::remove(cloud::cloud_state_path(db_path()));
  make_worker().cycle();
  const auto status = cloud::remote_status_snapshot();
  EXPECT_EQ(status.phase, "off");
  EXPECT_EQ(status.port, 0);
  EXPECT_EQ(worker->listener_port(), 0);
  EXPECT_FALSE(cloud::remote_console_allowed().load());
  EXPECT_FALSE(cloud::branch_link_allowed().load());
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(RemoteUrl, SwitchedOnReachesConnectedAndServesTheConsoleThroughTheForwarder) {
  make_worker();
  ASSERT_TRUE(cycle_until([] { return phase_is("connected"); })) << cloud::remote_status_snapshot().message;
  EXPECT_EQ(phases, (std::vector<std::string>{"starting", "downloading", "connecting", "connected"}));
  const std::uint16_t port = worker->listener_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(cloud::remote_status_snapshot().port, port);

  ASSERT_EQ(count(cloud, "POST", "/api/v1/tunnel"), 1u);
  auto sent = base::json::parse(cloud.requests().front().body);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->find("port")->text, std::to_string(port));
  EXPECT_EQ(sent->find("connector_product")->text, remote::connector_product());
  const cloud::State s = state();
  EXPECT_TRUE(s.tunnel_ready);
  EXPECT_EQ(s.tunnel_port, port);
  EXPECT_EQ(s.remote_bound, port);
  EXPECT_EQ(s.remote_host, kPublicHost) << "stored in lower case";
  EXPECT_EQ(s.connector_manifest, manifest);
  EXPECT_EQ(cloud::current_remote_host_name(), kPublicHost);
  EXPECT_TRUE(cloud::remote_console_allowed().load());
  EXPECT_FALSE(cloud::branch_link_allowed().load());

  auto seen = seen_lines(program_path() + ".seen");
  EXPECT_EQ(seen["args"], "tunnel run");
  EXPECT_EQ(seen["TUNNEL_TOKEN"], s.tunnel_token);
  EXPECT_EQ(seen["NO_AUTOUPDATE"], "true");
  EXPECT_EQ(seen["TUNNEL_METRICS"], "127.0.0.1:" + std::to_string(worker->probe_port()));
  EXPECT_NE(worker->probe_port(), 0);
  for (const char* stream : {"stdin", "stdout", "stderr"}) EXPECT_EQ(seen[stream], "/dev/null") << stream;

  // What the internet sees: the console, marked remote, only under the public host name.
  auto health = forwarded_get("/api/health", kPublicHost);
  ASSERT_EQ(health.status_line, "HTTP/1.1 200 OK") << health.raw;
  auto doc = base::json::parse(health.body);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->find("remote")->boolean);
  EXPECT_EQ(doc->find("hw_code")->text, "");
  EXPECT_NE(health.head.find("Strict-Transport-Security"), std::string::npos);
  EXPECT_EQ(forwarded_get("/api/health", "other.example").status_line.substr(9, 3), "404");

  // A restart of the service reuses the bound port, the ready tunnel and the program file.
  const std::size_t downloads = files.requests().size();
  make_worker();
  ASSERT_TRUE(cycle_until([] { return phase_is("connected"); }));
  EXPECT_EQ(phases, (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_EQ(worker->listener_port(), port);
  EXPECT_EQ(count(cloud, "POST", "/api/v1/tunnel"), 1u);
  EXPECT_EQ(files.requests().size(), downloads);

  // A new program version (another digest) is fetched anew before the next start.
  program += std::string(16, '\0');  // trailing bytes leave the program runnable
  sign(manifest_for(program));
  edit_state([this](cloud::State& st) {
    st.connector_manifest = manifest;
    st.connector_sig = signature;
  });
  make_worker();
  ASSERT_TRUE(cycle_until([] { return phase_is("connected"); }));
  EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "connecting", "connected"}));
  EXPECT_EQ(files.requests().size(), downloads + 1);
  EXPECT_EQ(read_file(program_path()), program);
}

TEST_F(RemoteUrl, ManifestOrSignatureFaultsRunNothingAndWaitFiveMinutes) {
  struct Case {
    std::string manifest, sig, text;
  };
  sign(manifest_for(program));
  const std::string good_manifest = manifest, good_sig = signature;
  const std::string other_format = "format=2\n" + good_manifest;
  const Case cases[] = {
      {"", "", "安裝廠商尚未提供連線程式，請稍後再試"},
      {other_format, good_sig, "連線程式清單格式不支援"},
      {good_manifest, good_sig.substr(2), "連線程式清單簽章格式錯誤"},
      {good_manifest + "notes=x\n", good_sig, "連線程式清單簽章無效，已拒絕"},
  };
  for (const Case& c : cases) {
    edit_state([&](cloud::State& st) {
      st.connector_manifest = c.manifest;
      st.connector_sig = c.sig;
      st.tunnel_ready = false;
    });
    // The tunnel answer brings no connector: the stored one counts.
    manifest = c.manifest.empty() ? "" : c.manifest;
    signature = c.sig;
    make_worker().cycle();
    const auto status = cloud::remote_status_snapshot();
    EXPECT_EQ(status.phase, "error") << c.text;
    EXPECT_EQ(status.message, c.text);
    EXPECT_FALSE(worker->connector_running());
    EXPECT_TRUE(files.requests().empty()) << "nothing is fetched for a refused manifest";
    EXPECT_FALSE(std::filesystem::exists(program_path()));
  }
  // Mended, it is tried again only after 300 s (or at once after a settings change).
  edit_state([&](cloud::State& st) {
    st.connector_manifest = good_manifest;
    st.connector_sig = good_sig;
  });
  clock += 299s;
  worker->cycle();
  EXPECT_FALSE(worker->connector_running());
  EXPECT_EQ(cloud::remote_status_snapshot().message, cases[3].text);
  clock += 1s;
  worker->cycle();
  EXPECT_TRUE(worker->connector_running());
}

TEST_F(RemoteUrl, AHeldPortIsNamedAndRetriedAfterThirtySeconds) {
  auto held = server::find_port_listener_on("127.0.0.1", 0);
  ASSERT_TRUE(held);
  const std::uint16_t port = base::local_address(held->fd)->port;
  edit_state([&](cloud::State& st) { st.remote_port = port; });
  make_worker().cycle();
  auto status = cloud::remote_status_snapshot();
  EXPECT_EQ(status.phase, "error");
  EXPECT_EQ(status.message, "遠端專用埠 " + std::to_string(port) + " 已被其他程式使用，請換一個或改成自動");
  EXPECT_EQ(status.port, 0);
  EXPECT_TRUE(cloud.requests().empty());

  ::close(held->fd);
  clock += 29s;
  worker->cycle();
  EXPECT_EQ(worker->listener_port(), 0);
  clock += 1s;
  worker->cycle();
  EXPECT_EQ(worker->listener_port(), port);
  EXPECT_EQ(count(cloud, "POST", "/api/v1/tunnel"), 1u);

  // Another dedicated port: the old listener and connector go, a tunnel is asked for the new one.
  const std::uint16_t next = testing_support::unused_port();
  edit_state([&](cloud::State& st) { st.remote_port = next; });
  worker->cycle();
  EXPECT_EQ(worker->listener_port(), next);
  EXPECT_EQ(count(cloud, "POST", "/api/v1/tunnel"), 2u);
  EXPECT_EQ(state().tunnel_port, next);
}

TEST_F(RemoteUrl, SwitchedOffGivesTheTunnelBackOnceAndRetriesARefusalAfterFifteenMinutes) {
  edit_state([](cloud::State& st) {
    st.remote_enabled = false;
    st.tunnel_ready = true;
    st.tunnel_token = "old-token";
  });
  CloudAnswer refused;
  refused.body = R"({"ok":false,"msg":"稍後再試"})";
  cloud.script(refused);
  make_worker().cycle();
  worker->cycle();
  EXPECT_EQ(count(cloud, "DELETE", "/api/v1/tunnel"), 1u);
  EXPECT_EQ(cloud::remote_status_snapshot().phase, "off");
  EXPECT_TRUE(state().tunnel_ready);
  clock += 899s;
  worker->cycle();
  EXPECT_EQ(count(cloud, "DELETE", "/api/v1/tunnel"), 1u);
  clock += 1s;
  worker->cycle();
  EXPECT_EQ(count(cloud, "DELETE", "/api/v1/tunnel"), 2u);
  EXPECT_FALSE(state().tunnel_ready);
  EXPECT_EQ(state().tunnel_token, "");
  clock += 3600s;
  worker->cycle();
  EXPECT_EQ(count(cloud, "DELETE", "/api/v1/tunnel"), 2u);
}

TEST_F(RemoteUrl, AConnectorThatEndsIsRestartedWithADoublingPauseResetAfterAMinuteUp) {
  mode = "exit";
  make_worker();
  const std::uint32_t expected[] = {5, 10, 20, 40, 80, 160, 300, 300};
  for (std::uint32_t pause : expected) {
    const auto ended = "連線程式意外結束，" + std::to_string(pause) + " 秒後重新啟動";
    ASSERT_TRUE(cycle_until([&] { return cloud::remote_status_snapshot().message == ended; })) << pause;
    clock += std::chrono::seconds(pause - 1);
    worker->cycle();
    EXPECT_FALSE(worker->connector_running());
    EXPECT_EQ(cloud::remote_status_snapshot().phase, "error");
    EXPECT_EQ(cloud::remote_status_snapshot().message, ended);
    clock += 1s;
  }
  // A connector that stays up a minute starts the pauses over.
  edit_state([this](cloud::State& st) {
    mode = "run";
    ready_ms = 0;
    st.tunnel_token = token_for(std::to_string(st.tunnel_port));
  });
  ASSERT_TRUE(cycle_until([] { return phase_is("connected"); }));
  EXPECT_EQ(worker->backoff_seconds(), 300u);
  clock += 60s;
  worker->cycle();
  EXPECT_EQ(worker->backoff_seconds(), 0u);
  const int pid = std::stoi(seen_lines(program_path() + ".seen")["pid"]);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(cycle_until([] { return cloud::remote_status_snapshot().message == "連線程式意外結束，5 秒後重新啟動"; }));

  // A settings change makes the restart due at once.
  cloud::remote_service_wake().store(true);
  EXPECT_TRUE(worker->take_wake());
  EXPECT_EQ(worker->backoff_seconds(), 0u);
  worker->cycle();
  EXPECT_TRUE(worker->connector_running());
}

TEST_F(RemoteUrl, BranchLinkAloneKeepsTheTunnelButNotTheConsole) {
  edit_state([](cloud::State& st) {
    st.remote_enabled = false;
    st.branch_enabled = true;
    st.remote_custom = base::json::Object{{"host", "door.example.com"}};
  });
  make_worker();
  ASSERT_TRUE(cycle_until([] { return phase_is("connected"); }));
  EXPECT_FALSE(cloud::remote_console_allowed().load());
  EXPECT_TRUE(cloud::branch_link_allowed().load());
  EXPECT_EQ(forwarded_get("/api/health", kPublicHost).status_line.substr(9, 3), "404");
  EXPECT_EQ(cloud::current_remote_host(), "door.example.com");

  // Both off: the listener, the connector and the host names go.
  edit_state([](cloud::State& st) { st.branch_enabled = false; });
  worker->cycle();
  EXPECT_EQ(worker->listener_port(), 0);
  EXPECT_FALSE(worker->connector_running());
  EXPECT_EQ(cloud::current_remote_host_name(), "");
  EXPECT_EQ(cloud::current_remote_host(), "");
  EXPECT_FALSE(cloud::branch_link_allowed().load());
}

TEST_F(RemoteUrl, AConnectorWhoseProbeHangsStaysConnecting) {
  mode = "hang";
  make_worker().cycle();
  ASSERT_TRUE(worker->connector_running());
  // Once the connector holds its metrics port, a probe is accepted and never answered.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int held = -1;
  while ((held = testing_support::connect_tcp("127.0.0.1", worker->probe_port())) < 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(20ms);
  }
  ::close(held);
  const auto before = std::chrono::steady_clock::now();
  worker->cycle();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1900ms) << "the probe waits out its time limit";
  EXPECT_EQ(cloud::remote_status_snapshot().phase, "connecting");
  EXPECT_EQ(cloud::remote_status_snapshot().message, "正在連線到 Cloudflare");
  EXPECT_TRUE(worker->connector_running());
}

TEST_F(RemoteUrl, ATunnelAnswerWithoutHostNameKeepsWhatWasStored) {
  edit_state([](cloud::State& st) {
    st.tunnel_token = "old-token";
    st.remote_host = "old.tunnel.example";
    st.tunnel_port = 1;  // another port: a new tunnel is needed
    st.tunnel_ready = true;
  });
  hostname = "";
  make_worker().cycle();
  auto status = cloud::remote_status_snapshot();
  EXPECT_EQ(status.phase, "error");
  EXPECT_EQ(status.message, "雲端服務的回應缺少遠端網址資料");
  EXPECT_EQ(status.port, worker->listener_port());
  EXPECT_EQ(state().tunnel_token, "old-token");
  EXPECT_EQ(state().remote_host, "old.tunnel.example");

  CloudAnswer refused;
  refused.body = R"({"ok":false})";
  cloud.set_handler({});
  cloud.set_default(refused);
  clock += 59s;
  worker->cycle();
  EXPECT_EQ(count(cloud, "POST", "/api/v1/tunnel"), 1u);
  clock += 1s;
  worker->cycle();
  EXPECT_EQ(count(cloud, "POST", "/api/v1/tunnel"), 2u);
  EXPECT_EQ(cloud::remote_status_snapshot().message, "雲端服務拒絕了這個要求");
}

}  // namespace
