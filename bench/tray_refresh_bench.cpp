// One refresh of the tray: port discovery (the service's command line, runtime.json beside its
// database), then the status request on a new connection. The service's own status route is not
// built yet, so a loopback stand-in answers with a status of 64 card machines, as the real one
// would after reading its cached to-do count.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/service_manager.h"
#include "tray/client.h"
#include "tray/shell.h"

namespace {

class StatusStandIn {
 public:
  StatusStandIn() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd_, 64);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    const std::string body =
        R"({"counts":{"disabled":0,"held":1,"offline":2,"online":61,"paused":0,"todos":7},"devices":[],)"
        R"("hw_code":"7Q2M-XK4D","ok":true,"service_state":"running",)"
        R"("share":{"reason":"尚未開啟遠端網址","url":""},"update":"","version":"0.1.0"})";
    reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    thread_ = std::thread([this] { serve(); });
  }
  ~StatusStandIn() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      (void)!send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_TrayRefresh(benchmark::State& state) {
  StatusStandIn service;
  const auto dir = std::filesystem::temp_directory_path() / ("orvi-tray-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "runtime.json") << R"({"pid":1,"port":)" << service.port()
                                      << R"(,"url":"http://127.0.0.1/","version":"0.1.0"})";
  // The service's command line comes from the stand-in service manager, as in the tray.
  setenv("ORVI_ACCESS_REGISTRY_FILE", (dir / "registry.json").c_str(), 1);
  platform::install_standin_service(
      "OrviAccess", "\"/opt/orvi-access/bin/orvi-access\" service \"" + (dir / "agent.sqlite").string() + "\"", "demand");
  const tray::Shell shell = tray::system_shell();
  for (auto _ : state) {
    auto address = tray::discover_service_port(shell);
    auto status = address ? tray::fetch_status(shell, *address) : std::nullopt;
    if (!status) state.SkipWithError("no status");
    benchmark::DoNotOptimize(status);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TrayRefresh)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
