// GET /api/health under 64 concurrent clients on loopback, one request per connection: the
// answer loads cloud.json on every request (for `reset`), so it is measured with a full cloud
// state file beside the database and without one, and the ratio printed; and the load alone.
//
//   build/release/health_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_db.h"
#include "bench_server.h"
#include "cloud/cloud_state.h"
#include "schema/open.h"

namespace {

constexpr int kClients = 64;
constexpr int kRequestsPerRound = 4000;
constexpr const char* kResetTrue = "\"reset\":true";
constexpr const char* kResetFalse = "\"reset\":false";

struct Server {
  std::string db_path;
  bench_server::RateSide side;
};
Server with_file{.side = {.name = "with"}}, without_file{.side = {.name = "without"}};

// Rounds alternate between the two servers, so that a busy moment of the machine weighs on both.
void BM_HealthWithAndWithoutCloudFile(benchmark::State& state) {
  bench_server::alternate_rounds(state, without_file.side, with_file.side, kClients, 500, kRequestsPerRound);
}

// What the file adds to each request: one load of the full file.
void BM_LoadFullCloudState(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cloud::load_cloud_state(with_file.db_path));
}

// Every member set, a dealer brand of a few hundred bytes: the largest file a site has.
cloud::State full_state() {
  cloud::State s;
  s.site_id = "site-0123456789abcdef";
  s.secret = "0123456789abcdef0123456789abcdef0123456789abcdef";
  s.email = "office@example.com";
  s.heartbeat_hours = 24;
  s.last_ok = s.last_try = 1767225600;
  s.remote_enabled = s.branch_enabled = s.tunnel_ready = s.backup_enabled = true;
  s.remote_port = s.remote_bound = s.tunnel_port = 18443;
  s.remote_host = "a1b2c3d4.tunnel.example";
  s.remote_custom = *base::json::parse(R"({"host":"door.example.com","state":"active","message":"已啟用"})");
  s.tunnel_token = std::string(180, 't');
  s.connector_manifest = "format=1\nproduct=cloudflared-windows-amd64\nversion=2026.1.0\nurl=https://x/y\nsha256=" +
                         std::string(64, 'a') + "\nsize=40000000\n";
  s.connector_sig = std::string(128, 'b');
  s.backup_consent_at = s.backup_ok_at = s.backup_try_at = 1767225600;
  s.backup_consent_by = "管理者";
  s.backup_keep = 30;
  s.backup_day = "2026-01-01";
  s.backup_size = 73400320;
  s.backup_max_mb = 512;
  s.notify = *base::json::parse(R"({"line":true,"mail":["a@example.com","b@example.com"],"quiet":"22:00-07:00"})");
  s.brand = *base::json::parse(
      R"({"name":"遠東門禁系統整合有限公司","phone":"02-2345-6789","email":"service@dealer.example","line":"@dealer",)"
      R"("address":"台北市中正區重慶南路一段 100 號 5 樓","hours":"週一至週五 09:00-18:00","logo":"brand-logo.img"})");
  return s;
}

std::uint16_t start_server(const std::string& db_path) {
  std::filesystem::create_directories(std::filesystem::path(db_path).parent_path());
  if (auto db = schema::open_db(db_path); !db) {
    fmt::print(stderr, "{}\n", db.error().display());
    return 0;
  }
  return bench_server::serve(db_path);
}

}  // namespace

int main(int argc, char** argv) {
  const auto dir = bench_db::fresh_folder("health").dir;
  without_file.db_path = (dir / "plain" / "agent.sqlite").string();
  without_file.side.expect = kResetFalse;
  with_file.db_path = (dir / "cloud" / "agent.sqlite").string();
  with_file.side.expect = kResetTrue;
  without_file.side.port = start_server(without_file.db_path);
  with_file.side.port = start_server(with_file.db_path);
  if (!without_file.side.port || !with_file.side.port) return 1;
  for (Server* s : {&without_file, &with_file})
    s->side.request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s->side.port) +
                      "\r\nConnection: close\r\n\r\n";
  if (auto saved = cloud::save_cloud_state(with_file.db_path, full_state()); !saved) {
    fmt::print(stderr, "{}\n", saved.error().text);
    return 1;
  }

  benchmark::RegisterBenchmark("GET /api/health, alternating rounds with a full cloud.json and without",
                               BM_HealthWithAndWithoutCloudFile)
      ->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("load_cloud_state of the full file", BM_LoadFullCloudState)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (with_file.side.seconds > 0 && without_file.side.seconds > 0) {
    fmt::print("{} clients: with cloud.json {:.0f} req/s, without {:.0f} req/s, ratio {:.3f} (at least 0.9 wanted)\n",
               kClients, with_file.side.rate(), without_file.side.rate(),
               with_file.side.rate() / without_file.side.rate());
  }
  return 0;
}
