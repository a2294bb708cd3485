// GET /api/health under 16 concurrent clients, one request per connection, on the tunnel port
// (the first-bytes peek, the remote stream with its HSTS line, the Host check) and on the local
// console port of the same database; rounds alternate and the ratio is printed.
//
//   build/release/tunnel_health_bench
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_db.h"
#include "bench_server.h"
#include "remote/remote_access.h"
#include "schema/open.h"
#include "server/tunnel_port.h"
#include "workers/workers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr int kRequestsPerRound = 3000;
constexpr const char* kTunnelHost = "site.example.net";

struct Port {
  std::uint16_t port = 0;
  std::string request;
  const char* expect = "";
  double seconds = 0;
  std::int64_t requests = 0;
};
Port local_port, tunnel_port;

bool one_request(const Port& p, std::atomic<int>& failures) {
  const int fd = bench_server::connect_loopback(p.port);
  if (fd < 0) {
    ++failures;
    return false;
  }
  std::string answer;
  bool ok = send(fd, p.request.data(), p.request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.request.size());
  char buf[4096];
  while (ok) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  if (answer.find(p.expect) != std::string::npos) return true;
  // A "busy" answer or a closed slot is the admission limit at work, not a fault.
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 503")) ++failures;
  return false;
}

void run_round(const Port& p, int total, std::atomic<int>& failures) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&] {
      while (next.fetch_add(1) < total) (void)one_request(p, failures);
    });
  for (auto& t : threads) t.join();
}

void BM_TunnelAgainstLocalHealth(benchmark::State& state) {
  std::atomic<int> failures{0};
  run_round(local_port, 300, failures);
  run_round(tunnel_port, 300, failures);
  for (auto _ : state) {
    for (Port* p : {&local_port, &tunnel_port}) {
      const auto start = Clock::now();
      run_round(*p, kRequestsPerRound, failures);
      p->seconds += std::chrono::duration<double>(Clock::now() - start).count();
      p->requests += kRequestsPerRound;
    }
  }
  const double local_rate = static_cast<double>(local_port.requests) / local_port.seconds;
  const double tunnel_rate = static_cast<double>(tunnel_port.requests) / tunnel_port.seconds;
  state.counters["local_req_per_s"] = local_rate;
  state.counters["tunnel_req_per_s"] = tunnel_rate;
  state.counters["ratio"] = tunnel_rate / local_rate;
  state.counters["failures"] = failures.load();
  if (failures.load()) state.SkipWithError(fmt::format("{} requests failed", failures.load()).c_str());
}

std::uint16_t start_tunnel_port(const std::string& db_path) {
  auto l = server::find_port_listener_on("127.0.0.1", 0);
  if (!l) return 0;
  const std::uint16_t port = base::local_address(l->fd)->port;
  static std::atomic<bool> stop{false};
  std::thread([fd = l->fd, db_path] {
    workers::accept_tunnel_port(fd, stop, [db_path](int c) { server::serve_tunnel_connection(c, db_path); });
  }).detach();
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const auto dir = bench_db::fresh_folder("tunnel_health").dir;
  bench_server::remove_at_exit(dir);
  const std::string db_path = (dir / "agent.sqlite").string();
  if (auto db = schema::open_db(db_path); !db) {
    fmt::print(stderr, "{}\n", db.error().display());
    return 1;
  }
  remote::set_remote_host_name(kTunnelHost);
  remote::remote_console_allowed().store(true);
  local_port.port = bench_server::serve(db_path);
  tunnel_port.port = start_tunnel_port(db_path);
  if (!local_port.port || !tunnel_port.port) return 1;
  local_port.request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(local_port.port) +
                       "\r\nConnection: close\r\n\r\n";
  local_port.expect = "\"remote\":false";
  tunnel_port.request = std::string("GET /api/health HTTP/1.1\r\nHost: ") + kTunnelHost +
                        "\r\ncf-connecting-ip: 198.51.100.7\r\nConnection: close\r\n\r\n";
  tunnel_port.expect = "\"remote\":true";

  benchmark::RegisterBenchmark("GET /api/health, 16 clients, tunnel port against local port", BM_TunnelAgainstLocalHealth)
      ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (local_port.seconds > 0 && tunnel_port.seconds > 0) {
    const double local_rate = static_cast<double>(local_port.requests) / local_port.seconds;
    const double tunnel_rate = static_cast<double>(tunnel_port.requests) / tunnel_port.seconds;
    fmt::print("{} clients: tunnel port {:.0f} req/s, local port {:.0f} req/s, ratio {:.3f} (at least 0.8 wanted)\n",
               kClients, tunnel_rate, local_rate, tunnel_rate / local_rate);
  }
  return 0;
}
