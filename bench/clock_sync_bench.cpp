// One clock synchronisation run over 16 endpoints with 4 card machines each, every line paced as
// a 9600-baud line, against the same run over one endpoint alone: the endpoints are worked at the
// same time, so the whole run should take hardly longer than one endpoint's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench_db.h"
#include "devices/endpoints.h"
#include "scheduler/clock_sync.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndpoints = 16;
// Must match the stations paced_line() gives each simulator, numbered 1 to 4, because site_with()
// registers nodes 1 up to this count.
constexpr int kNodesPerEndpoint = 4;

std::unique_ptr<sim::Simulator> paced_line() {
  sim::Options o = sim::options_with({{1, sim::Series::E}, {2, sim::Series::E}, {3, sim::Series::E}, {4, sim::Series::E}});
  o.wire_timing = true;
  o.keep_ledger = false;
  return std::make_unique<sim::Simulator>(std::move(o));
}

// Registers every node of every line under a key built from the line's own endpoint, so 16 lines
// give 64 rows. The rows hold live endpoints, so the simulators must exist before this call and
// outlast the runs.
bench_db::Folder site_with(const std::vector<std::unique_ptr<sim::Simulator>>& lines, std::string_view name) {
  return bench_db::filled(name, [&](db::Db& db) {
    for (const auto& line : lines) {
      for (int node = 1; node <= kNodesPerEndpoint; ++node) {
        const std::string key = devices::format_device_key(line->tcp_endpoint(), static_cast<std::uint8_t>(node));
        bench_db::must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,?4,'E')",
                              key, line->tcp_endpoint(), node, key));
      }
    }
  });
}

// Times one run by its own clock, which PauseTiming() does not affect; opening connections through
// `connect` is part of the figure.
double run_ms(const std::string& path, int slot) {
  const db::Connect connect = [path] { return schema::open_db(path); };
  const auto start = Clock::now();
  scheduler::run_clock_sync(connect, fmt::format("bench {}", slot), "2026-12-27", false);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ClockRunSixteenEndpoints(benchmark::State& state) {
  std::vector<std::unique_ptr<sim::Simulator>> one, all;
  one.push_back(paced_line());
  for (int i = 0; i < kEndpoints; ++i) all.push_back(paced_line());
  const bench_db::Folder alone = site_with(one, "clock_sync_one");
  const bench_db::Folder whole = site_with(all, "clock_sync_all");

  double one_ms = 0, all_ms = 0;
  int slot = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Kept out of the benchmark's own time, which covers the 16-endpoint run alone. The slot
    // advances here and is reused below against the other database, so iterations get "bench 1",
    // "bench 2" and so on.
    one_ms += run_ms(alone.path, ++slot);
    state.ResumeTiming();
    all_ms += run_ms(whole.path, slot);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["one_endpoint_ms"] = one_ms / n;
  state.counters["all_endpoints_ms"] = all_ms / n;
  // Near 1 when endpoints overlap fully, near 16 if worked one after another: 500 ms alone and 550
  // ms for all gives 1.1.
  state.counters["ratio"] = all_ms / one_ms;
  std::filesystem::remove_all(alone.dir);
  std::filesystem::remove_all(whole.dir);
}
BENCHMARK(BM_ClockRunSixteenEndpoints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
