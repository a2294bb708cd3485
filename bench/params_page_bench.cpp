// The parameter page over 16 endpoints with one card machine each, every line paced as a
// 9600-baud line, against the slowest of the same card machines read alone: the machines are read
// at the same time, one thread each, so the page should take hardly longer than its slowest one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench_db.h"
#include "devices/endpoints.h"
#include "machine_console/param_console.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndpoints = 16;

std::unique_ptr<sim::Simulator> paced_line() {
  sim::Options o = sim::options_with({{1, sim::Series::E}});
  o.wire_timing = true;
  o.keep_ledger = false;
  return std::make_unique<sim::Simulator>(std::move(o));
}

double page_ms(const db::Connect& connect, const std::vector<devices::ActiveDevice>& active) {
  const auto start = Clock::now();
  benchmark::DoNotOptimize(machine_console::read_device_params_page(connect, active));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ParamsPageSixteenEndpoints(benchmark::State& state) {
  std::vector<std::unique_ptr<sim::Simulator>> lines;
  std::vector<devices::ActiveDevice> active;
  for (int i = 0; i < kEndpoints; ++i) {
    lines.push_back(paced_line());
    active.push_back({lines.back()->tcp_endpoint(), 1});
  }
  const bench_db::Folder site = bench_db::filled("params_page", [&](db::Db& db) {
    for (const auto& d : active) {
      const std::string key = devices::format_device_key(d.address, d.node);
      bench_db::must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,?1,'E')",
                            key, d.address));
    }
  });
  const db::Connect connect = [path = site.path] { return schema::open_db(path); };

  double slowest_ms = 0, all_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    double slowest = 0;
    for (const auto& d : active) slowest = std::max(slowest, page_ms(connect, {d}));
    slowest_ms += slowest;
    state.ResumeTiming();
    all_ms += page_ms(connect, active);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["slowest_single_ms"] = slowest_ms / n;
  state.counters["all_machines_ms"] = all_ms / n;
  state.counters["ratio"] = all_ms / slowest_ms;
  std::filesystem::remove_all(site.dir);
}
BENCHMARK(BM_ParamsPageSixteenEndpoints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
