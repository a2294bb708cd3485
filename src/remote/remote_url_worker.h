// The remote URL worker: keeps the loopback tunnel port, the cloud's tunnel for it and the
// tunnel connector program in step with the cloud state, and publishes its progress, the host
// names and the two admission flags (see remote_access.h). One cycle about every 2 seconds,
// at once after a settings change.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/cloud_state.h"
#include "platform/process.h"

namespace remote {

inline constexpr std::string_view kConnectorFolder = "connector";
inline constexpr std::string_view kConnectorProgram = "cloudflared";
inline constexpr std::string_view kTunnelPath = "/api/v1/tunnel";

inline constexpr auto kPortBusyText = "遠端專用埠 {} 已被其他程式使用，請換一個或改成自動";
inline constexpr auto kNoPortText = "無法開啟遠端專用埠：{}";
inline constexpr std::string_view kRequestingText = "正在向雲端服務申請遠端網址";
inline constexpr std::string_view kTunnelDataMissingText = "雲端服務的回應缺少遠端網址資料";
inline constexpr std::string_view kNoConnectorText = "安裝廠商尚未提供連線程式，請稍後再試";
inline constexpr auto kDownloadingText = "正在下載連線程式 {}";
inline constexpr auto kConnectorFolderText = "無法建立連線程式資料夾：{}";
inline constexpr auto kConnectorDownloadText = "連線程式下載失敗：{}";
inline constexpr auto kConnectorStartText = "連線程式無法啟動：{}";
inline constexpr std::string_view kConnectingText = "正在連線到 Cloudflare";
inline constexpr auto kConnectorEndedText = "連線程式意外結束，{} 秒後重新啟動";

inline constexpr std::chrono::seconds kBindRetry{30};
inline constexpr std::chrono::seconds kRequestRetry{60};
inline constexpr std::chrono::seconds kStartRetry{300};
inline constexpr std::chrono::seconds kReleaseRetry{900};
inline constexpr std::chrono::seconds kUpBeforeReset{60};
inline constexpr std::uint32_t kFirstBackoffSeconds = 5;
inline constexpr std::uint32_t kMaxBackoffSeconds = 300;
inline constexpr std::chrono::milliseconds kProbeTimeLimit{2000};
inline constexpr std::chrono::milliseconds kIdleStep{200};
inline constexpr int kIdleSteps = 10;

// Serves one accepted connection of the tunnel port (the program's tunnel port handler).
using TunnelServe = std::function<void(int fd, const std::string& db_path)>;

// The program hands over its tunnel port handler before the worker starts; until then the
// tunnel port closes every connection.
void set_tunnel_connection_server(TunnelServe serve);

// The connector program file: "cloudflared" (with the system's program suffix) in the folder
// "connector" beside the database file.
std::string connector_program_path(const std::string& db_path);

using SteadyTime = std::chrono::steady_clock::time_point;

// What the worker calls of the outside world; tests put a clock of their own here.
struct RemoteUrlSteps {
  std::function<SteadyTime()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::vector<std::string>()> signing_keys;
  TunnelServe serve_tunnel;
  std::function<void(std::string_view phase, std::string message, std::uint16_t port)> set_status;
};
RemoteUrlSteps default_remote_url_steps();

class RemoteUrlWorker {
 public:
  RemoteUrlWorker(std::string db_path, RemoteUrlSteps steps);
  // Ends the connector and the listener and waits for the listener threads.
  ~RemoteUrlWorker();
  RemoteUrlWorker(const RemoteUrlWorker&) = delete;
  RemoteUrlWorker& operator=(const RemoteUrlWorker&) = delete;

  // One cycle, up to the point where it goes to the idle wait.
  void cycle();
  // Takes the wake flag; when it was set every retry is due now and the back-off starts over.
  bool take_wake();
  // Up to ten pauses of 200 ms, cut short by a wake.
  void idle_wait();

  std::uint16_t listener_port() const { return listener_ ? listener_->port : 0; }
  bool connector_running() const { return child_.has_value(); }
  std::uint16_t probe_port() const { return probe_port_; }
  std::uint32_t backoff_seconds() const { return backoff_; }

 private:
  struct Listener {
    std::uint16_t port = 0;
    std::shared_ptr<std::atomic<bool>> stop;
  };

  void set_status(std::string_view phase, std::string message, std::uint16_t port);
  void switched_off(const std::optional<cloud::State>& state, const std::string& base_url, SteadyTime now);
  void bind_listener(const cloud::State& state, SteadyTime now);
  bool request_tunnel(const std::string& base_url, std::uint16_t port, SteadyTime now);
  void release_tunnel(const std::string& base_url, SteadyTime now);
  void start_connector(const cloud::State& state, std::uint16_t port, SteadyTime now);
  void supervise(std::uint16_t port, SteadyTime now);
  void stop_connector();
  void stop_tunnel_listener();

  std::string db_path_;
  RemoteUrlSteps steps_;
  std::optional<Listener> listener_;
  std::vector<std::thread> listener_threads_;
  std::optional<platform::ChildProcess> child_;
  std::uint16_t probe_port_ = 0;
  SteadyTime next_bind_, next_request_, next_start_, next_release_;
  std::uint32_t backoff_ = 0;
  std::optional<SteadyTime> connected_since_;
  std::string last_error_;
};

}  // namespace remote
