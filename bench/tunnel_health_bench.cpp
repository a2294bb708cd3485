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
#include "cloud/remote_access.h"
#include "schema/open.h"
#include "server/tunnel_port.h"
#include "workers/workers.h"

namespace {

constexpr int kClients = 16;
constexpr int kRequestsPerRound = 3000;
// The same constant is registered as the remote host name in main and sent as the Host header of
// the tunnel requests, so the two cannot drift apart.
constexpr const char* kTunnelHost = "site.example.net";

// Shared between main and the benchmark function: main fills in the port, request and expected
// text of both before the benchmark runs.
bench_server::RateSide local_port{.name = "local"}, tunnel_port{.name = "tunnel", .closed_is_busy = true};

void BM_TunnelAgainstLocalHealth(benchmark::State& state) {
  bench_server::alternate_rounds(state, local_port, tunnel_port, kClients, 300, kRequestsPerRound);
}

// Listens on port 0, so the kernel picks a free port, and reads the number back from the socket. A
// result of 0 means that no listener could be opened.
std::uint16_t start_tunnel_port(const std::string& db_path) {
  auto l = server::find_port_listener_on("127.0.0.1", 0);
  if (!l) return 0;
  const std::uint16_t port = base::local_address(l->fd)->port;
  // Static, because the detached thread keeps a reference to it after this function has returned.
  // Nothing sets it, so accepting goes on until the process ends.
  static std::atomic<bool> stop{false};
  // The descriptor and the path are captured by value; the locals they come from are gone while
  // the thread still runs.
  std::thread([fd = l->fd, db_path] {
    workers::accept_tunnel_port(fd, stop, [db_path](int c) { server::serve_tunnel_connection(c, db_path); });
  }).detach();
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const auto dir = bench_db::fresh_folder("tunnel_health").dir;
  const std::string db_path = (dir / "agent.sqlite").string();
  // A database that cannot be opened ends the run here, before either port is started. The handle
  // lives no longer than this if statement.
  if (auto db = schema::open_db(db_path); !db) {
    fmt::print(stderr, "{}\n", db.error().display());
    return 1;
  }
  cloud::set_remote_host_name(kTunnelHost);
  cloud::remote_console_allowed().store(true);
  local_port.port = bench_server::serve(db_path);
  tunnel_port.port = start_tunnel_port(db_path);
  if (!local_port.port || !tunnel_port.port) return 1;
  local_port.request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(local_port.port) +
                       "\r\nConnection: close\r\n\r\n";
  // The two sides expect opposite values of "remote", which tells an answer given as remote from
  // one given as local.
  local_port.expect = "\"remote\":false";
  tunnel_port.request = std::string("GET /api/health HTTP/1.1\r\nHost: ") + kTunnelHost +
                        "\r\ncf-connecting-ip: 198.51.100.7\r\nConnection: close\r\n\r\n";
  tunnel_port.expect = "\"remote\":true";

  benchmark::RegisterBenchmark("GET /api/health, 16 clients, tunnel port against local port", BM_TunnelAgainstLocalHealth)
      ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Both times stay unset when a filter leaves the benchmark out, and the ratio would then divide
  // by nothing. With 8,000 req/s on the tunnel and 10,000 on the local port it prints 0.800.
  if (local_port.seconds > 0 && tunnel_port.seconds > 0) {
    fmt::print("{} clients: tunnel port {:.0f} req/s, local port {:.0f} req/s, ratio {:.3f} (at least 0.8 wanted)\n",
               kClients, tunnel_port.rate(), local_port.rate(), tunnel_port.rate() / local_port.rate());
  }
  return 0;
}
