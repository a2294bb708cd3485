#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/net_address.h"
#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "cloud/heartbeat.h"
#include "net/url_get.h"
#include "platform/build_target.h"
#include "platform/clock.h"
#include "remote/connector_manifest.h"
#include "cloud/remote_access.h"
#include "remote/remote_services.h"
#include "remote/remote_url_worker.h"
#include "update/install.h"
#include "update/update.h"
#include "workers/workers.h"

namespace remote {
namespace {

constexpr auto kProbeUrl = "http://127.0.0.1:{}/ready";
constexpr auto kMetricsAddress = "127.0.0.1:{}";
constexpr std::size_t kProbeBodyCap = 4096;
constexpr const char* kTokenVariable = "TUNNEL_TOKEN";
constexpr const char* kAutoUpdateVariable = "NO_AUTOUPDATE";
constexpr const char* kMetricsVariable = "TUNNEL_METRICS";

std::mutex serve_mutex;
TunnelServe tunnel_server;

TunnelServe current_tunnel_server() {
  std::lock_guard lock(serve_mutex);
  return tunnel_server;
}

// A listening TCP socket on 127.0.0.1 (port 0: one the system picks), or the system's error.
base::Outcome<int> bind_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::refuse(base::RefusalKind::unavailable, std::strerror(errno));
  // Connections served before a restart linger on the port; they must not keep the remembered
  // port from being bound again. A port another program listens on still refuses.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    return base::refuse(base::RefusalKind::unavailable, std::strerror(e));
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  const auto a = base::local_address(fd);
  return a ? a->port : 0;
}

// A free loopback port for the connector's metrics address; 0 when none could be had.
std::uint16_t reserve_probe_port() {
  auto fd = bind_loopback(0);
  if (!fd) return 0;
  const std::uint16_t port = bound_port(*fd);
  ::close(*fd);
  return port;
}

const base::json::Value* connector_text(const base::json::Value& answer, std::string_view name) {
  const base::json::Value* connector = answer.find("connector");
  const base::json::Value* v = connector ? connector->find(name) : nullptr;
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

void set_tunnel_connection_server(TunnelServe serve) {
  std::lock_guard lock(serve_mutex);
  tunnel_server = std::move(serve);
}

std::string connector_program_path(const std::string& db_path) {
  std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
  if (folder.empty()) folder = ".";
  return (folder / kConnectorFolder / (std::string(kConnectorProgram) + platform::program_file_suffix())).string();
}

RemoteUrlSteps default_remote_url_steps() {
  RemoteUrlSteps s;
  s.now = platform::steady_now;
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.signing_keys = update::trusted_update_keys;
  s.serve_tunnel = [](int fd, const std::string& db_path) {
    if (auto serve = current_tunnel_server()) serve(fd, db_path);
    else ::close(fd);
  };
  s.set_status = cloud::set_remote_status;
  return s;
}

RemoteUrlWorker::RemoteUrlWorker(std::string db_path, RemoteUrlSteps steps)
    : db_path_(std::move(db_path)), steps_(std::move(steps)) {
  const SteadyTime start = steps_.now();
  next_bind_ = next_request_ = next_start_ = next_release_ = start;
}

RemoteUrlWorker::~RemoteUrlWorker() {
  stop_connector();
  stop_tunnel_listener();
  for (auto& t : listener_threads_)
    if (t.joinable()) t.join();
}

void RemoteUrlWorker::set_status(std::string_view phase, std::string message, std::uint16_t port) {
  steps_.set_status(phase, std::move(message), port);
}

bool RemoteUrlWorker::take_wake() {
  if (!cloud::remote_service_wake().exchange(false)) return false;
  const SteadyTime now = steps_.now();
  next_bind_ = next_request_ = next_start_ = next_release_ = now;
  backoff_ = 0;
  return true;
}

void RemoteUrlWorker::idle_wait() {
  for (int i = 0; i < kIdleSteps; ++i) {
    if (take_wake()) return;
    steps_.sleep(kIdleStep);
  }
}

void RemoteUrlWorker::cycle() {
  const std::string base_url = cloud::cloud_base_url();
  const SteadyTime now = steps_.now();
  std::optional<cloud::State> state = cloud::load_cloud_state(db_path_);
  if (!state || (!state->remote_enabled && !state->branch_enabled)) {
    switched_off(state, base_url, now);
    return;
  }
  cloud::remote_console_allowed().store(state->remote_enabled);
  cloud::branch_link_allowed().store(state->branch_enabled);
  if (listener_ && state->remote_port != 0 && state->remote_port != listener_->port) {
    stop_connector();
    stop_tunnel_listener();
  }
  if (!listener_) {
    if (now < next_bind_) return;
    bind_listener(*state, now);
    if (!listener_) return;
  }
  const std::uint16_t port = listener_->port;
  if (state->tunnel_port != port || !state->tunnel_ready || state->tunnel_token.empty()) {
    if (now < next_request_) return;
    if (!request_tunnel(base_url, port, now)) return;
    state = cloud::load_cloud_state(db_path_);
    if (!state) return;
  }
  cloud::set_remote_host_name(state->remote_host);
  const base::json::Value* custom = state->remote_custom.find("host");
  cloud::set_custom_remote_host(custom && custom->is_string() ? std::string_view(custom->text) : std::string_view());
  if (!child_) {
    if (now < next_start_) set_status(cloud::kPhaseError, last_error_, port);
    else start_connector(*state, port, now);
  }
  if (child_) supervise(port, now);
}

void RemoteUrlWorker::switched_off(const std::optional<cloud::State>& state, const std::string& base_url,
                                   SteadyTime now) {
  cloud::remote_console_allowed().store(false);
  cloud::branch_link_allowed().store(false);
  stop_connector();
  stop_tunnel_listener();
  cloud::set_remote_host_name("");
  cloud::set_custom_remote_host("");
  set_status(cloud::kPhaseOff, "", 0);
  if (state && state->tunnel_ready && now >= next_release_) release_tunnel(base_url, now);
}

void RemoteUrlWorker::bind_listener(const cloud::State& state, SteadyTime now) {
  base::Outcome<int> fd = base::refuse(base::RefusalKind::unavailable, "");
  std::string failure;
  if (state.remote_port != 0) {
    fd = bind_loopback(state.remote_port);
    if (!fd) failure = fmt::format(kPortBusyText, state.remote_port);
  } else {
    if (state.remote_bound != 0) fd = bind_loopback(state.remote_bound);
    if (!fd) fd = bind_loopback(0);
    if (!fd) failure = fmt::format(kNoPortText, fd.error().text);
  }
  if (!fd) {
    set_status(cloud::kPhaseError, failure, 0);
    next_bind_ = now + kBindRetry;
    return;
  }
  const std::uint16_t port = bound_port(*fd);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    listener_threads_.emplace_back([fd = *fd, stop, serve = steps_.serve_tunnel, path = db_path_] {
      workers::accept_tunnel_port(fd, *stop, [serve, path](int c) { serve(c, path); });
    });
  } catch (const std::system_error& e) {
    ::close(*fd);
    set_status(cloud::kPhaseError, fmt::format(kNoPortText, e.what()), 0);
    next_bind_ = now + kBindRetry;
    return;
  }
  listener_ = Listener{port, std::move(stop)};
  if (port != state.remote_bound) {
    std::lock_guard lock(cloud::cloud_state_lock());
    if (auto again = cloud::load_cloud_state(db_path_)) {
      again->remote_bound = port;
      (void)cloud::save_cloud_state(db_path_, *again);  // only a preference for the next start
    }
  }
}

bool RemoteUrlWorker::request_tunnel(const std::string& base_url, std::uint16_t port, SteadyTime now) {
  stop_connector();
  set_status(cloud::kPhaseStarting, std::string(kRequestingText), port);
  std::optional<std::string> failure;
  {
    std::lock_guard lock(cloud::cloud_state_lock());
    auto state = cloud::load_cloud_state(db_path_);
    if (!state) {
      failure = std::string(cloud::kNotRegisteredText);
    } else {
      const base::json::Value body = base::json::ordered({{"port", port}, {"connector_product", connector_product()}});
      auto answer = cloud::cloud_post(base_url, kTunnelPath, &*state, body);
      if (!answer) {
        failure = answer.error().text;
      } else if (!cloud::answer_ok(*answer)) {
        failure = cloud::json_msg_or(*answer, cloud::kCloudRefusedText);
      } else {
        std::string token = cloud::json_str_field(*answer, "token");
        std::string host = base::ascii_lower(cloud::json_str_field(*answer, "hostname"));
        if (token.empty() || host.empty()) {
          failure = std::string(kTunnelDataMissingText);
        } else {
          state->tunnel_token = std::move(token);
          state->remote_host = std::move(host);
          state->tunnel_port = port;
          state->tunnel_ready = true;
          const base::json::Value* manifest = connector_text(*answer, "manifest");
          const base::json::Value* sig = connector_text(*answer, "sig");
          if (manifest && sig) {
            state->connector_manifest = manifest->text;
            state->connector_sig = sig->text;
          }
          if (auto saved = cloud::save_cloud_state(db_path_, *state); !saved) failure = saved.error().text;
        }
      }
    }
  }
  if (failure) {
    set_status(cloud::kPhaseError, *failure, port);
    next_request_ = now + kRequestRetry;
    return false;
  }
  return true;
}

void RemoteUrlWorker::release_tunnel(const std::string& base_url, SteadyTime now) {
  bool released = false;
  {
    std::lock_guard lock(cloud::cloud_state_lock());
    if (auto state = cloud::load_cloud_state(db_path_)) {
      auto answer = cloud::cloud_request(base_url, "DELETE", kTunnelPath, &*state, base::json::Value());
      if (answer && cloud::answer_ok(*answer)) {
        state->tunnel_ready = false;
        state->tunnel_token.clear();
        released = cloud::save_cloud_state(db_path_, *state).has_value();
      }
    }
  }
  // The refusal's text is not shown: the feature is off, and the release is retried quietly.
  if (!released) next_release_ = now + kReleaseRetry;
}

void RemoteUrlWorker::start_connector(const cloud::State& state, std::uint16_t port, SteadyTime now) {
  probe_port_ = reserve_probe_port();
  auto fail = [&](std::string message) {
    last_error_ = message;
    set_status(cloud::kPhaseError, std::move(message), port);
    next_start_ = now + kStartRetry;
  };
  if (state.connector_manifest.empty()) return fail(std::string(kNoConnectorText));
  auto manifest = parse_connector_manifest(state.connector_manifest);
  if (!manifest) return fail(manifest.error().text);
  if (auto signed_ok = verify_connector_signature(state.connector_manifest, state.connector_sig, steps_.signing_keys());
      !signed_ok)
    return fail(signed_ok.error().text);

  const std::string program = connector_program_path(db_path_);
  std::error_code ec;
  if (!(std::filesystem::exists(program, ec) && update::verify_download_digest(program, *manifest))) {
    set_status(cloud::kPhaseDownloading, fmt::format(kDownloadingText, manifest->version), port);
    std::filesystem::create_directories(std::filesystem::path(program).parent_path(), ec);
    if (ec) return fail(fmt::format(kConnectorFolderText, ec.message()));
    if (auto fetched = update::download_update(*manifest, program, std::nullopt); !fetched)
      return fail(fmt::format(kConnectorDownloadText, fetched.error().text));
  }

  platform::ChildOptions options;
  options.environment = {{kTokenVariable, state.tunnel_token},
                         {kAutoUpdateVariable, "true"},
                         {kMetricsVariable, fmt::format(kMetricsAddress, probe_port_)}};
  options.null_streams = true;
  const auto& job = platform::child_process_job();
  auto child = platform::start_child_process({program, "tunnel", "run"}, job ? &*job : nullptr, options);
  if (!child) return fail(fmt::format(kConnectorStartText, child.error()));
  child_ = *child;
  set_status(cloud::kPhaseConnecting, std::string(kConnectingText), port);
}

void RemoteUrlWorker::supervise(std::uint16_t port, SteadyTime now) {
  if (platform::try_wait_child(*child_)) {
    child_.reset();
    connected_since_.reset();
    backoff_ = backoff_ == 0 ? kFirstBackoffSeconds : std::min(backoff_ * 2, kMaxBackoffSeconds);
    next_start_ = now + std::chrono::seconds(backoff_);
    last_error_ = fmt::format(kConnectorEndedText, backoff_);
    set_status(cloud::kPhaseError, last_error_, port);
    return;
  }
  net::GetLimits limits;
  limits.time_out = kProbeTimeLimit;
  limits.body_cap = kProbeBodyCap;
  limits.https_only = false;
  if (net::get_url(fmt::format(kProbeUrl, probe_port_), limits)) {
    if (!connected_since_) connected_since_ = now;
    if (now - *connected_since_ >= kUpBeforeReset) backoff_ = 0;
    set_status(cloud::kPhaseConnected, "", port);
  } else {
    connected_since_.reset();
    set_status(cloud::kPhaseConnecting, std::string(kConnectingText), port);
  }
}

void RemoteUrlWorker::stop_connector() {
  if (child_) {
    platform::kill_child(*child_);
    (void)platform::wait_child(*child_);
    child_.reset();
  }
  connected_since_.reset();
}

void RemoteUrlWorker::stop_tunnel_listener() {
  if (!listener_) return;
  listener_->stop->store(true);
  listener_.reset();
}

void remote_url_service(const std::string& db_path) {
  RemoteUrlWorker worker(db_path, default_remote_url_steps());
  for (;;) {
    try {
      worker.cycle();
    } catch (const std::exception&) {
      // A failed cycle is tried again on the next one; the worker must not end.
    }
    worker.idle_wait();
  }
}

}  // namespace remote
