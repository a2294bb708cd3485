// Position scans on a 9600-baud serial line (a timed pseudo-terminal), against the wire time of
// the frames they need.
//
// E series: the ledger scan itself (start, then steps of ten positions, each stored in the
// database). A full scan of 16,384 positions is 1,639 steps, about seven minutes of line time, so
// a representative range of steps is timed and the full scan extrapolated from it.
// H series: an H machine holds positions 0 to 1,023; the console does not scan it (its command
// format is unverified there), so what is timed is every read such a scan needs, four positions a
// frame, over the whole range.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "bench_db.h"
#include "schema/open.h"
#include "devices/slot_scans.h"
#include "protocol/persons.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMsPerByte = 10.0 / 9600.0 * 1000.0;  // start, 8 data and stop bits at 9600 baud
constexpr int kFullScanE = 16384;
constexpr int kPositionsH = 1024;

struct Line {
  std::unique_ptr<sim::Simulator> sim;
  std::string endpoint;
};

Line timed_line(std::uint32_t com, sim::Series series) {
  sim::Options o = sim::options_with({{1, series}});
  o.tcp = false;
  o.pty = true;
  o.wire_timing = true;
  Line l{std::make_unique<sim::Simulator>(std::move(o)), fmt::format("COM{}", com)};
  sim::map_serial_port(com, l.sim->pty_path());
  return l;
}

// Bytes on the line in both directions for the frames the simulator saw.
double wire_ms_of(const sim::Simulator& s) {
  std::size_t bytes = 0;
  for (const auto& e : s.ledger()) {
    if (e.kind == sim::LedgerEntry::Kind::FrameIn || e.kind == sim::LedgerEntry::Kind::FrameOut) bytes += e.bytes.size();
  }
  return static_cast<double>(bytes) * kMsPerByte;
}

void BM_FullScanE_Extrapolated(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  Line line = timed_line(41, sim::Series::E);
  line.sim->with_node(1, [](sim::NodeState& n) {
    n.blocks[0x19] = {0, 0, 0, 0, 4};  // 16,384 positions
    for (std::uint16_t p = 0; p < 2000; p += 3) n.persons_e[p][7] = static_cast<std::uint8_t>(p);
  });
  const auto folder = bench_db::fresh_folder("scan");
  const std::string& path = folder.path;
  {
    auto db = schema::open_db(path);
    if (!db || !db->run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'bench')",
                        line.endpoint + "@1", line.endpoint)) {
      state.SkipWithError("database");
      return;
    }
  }
  const std::vector<devices::Endpoint> active{{line.endpoint, 1}};
  double step_ms = 0, wire_ms = 0;
  for (auto _ : state) {
    auto db = schema::open_db(path);
    auto started = devices::start_slot_scan(*db, active, line.endpoint + "@1");
    if (!started) {
      state.SkipWithError(started.error().text.c_str());
      break;
    }
    const std::int64_t id = db->query_int("SELECT MAX(id) FROM device_scans")->value_or(0);
    line.sim->clear_ledger();
    const auto t0 = Clock::now();
    for (int i = 0; i < steps; ++i) {
      auto step_db = schema::open_db(path);  // one connection per request, as the console's step is
      auto r = devices::step_slot_scan(*step_db, active, id);
      if (!r) {
        state.SkipWithError(r.error().text.c_str());
        break;
      }
    }
    step_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / steps;
    wire_ms = wire_ms_of(*line.sim) / steps;
  }
  const int full_steps = (kFullScanE + 9) / 10;
  state.counters["step_ms"] = step_ms;
  state.counters["step_wire_ms"] = wire_ms;
  state.counters["over_wire_pct"] = (step_ms / wire_ms - 1.0) * 100.0;
  state.counters["full_scan_s"] = step_ms * full_steps / 1000.0;
  state.counters["full_wire_s"] = wire_ms * full_steps / 1000.0;
  std::filesystem::remove_all(folder.dir);
}
BENCHMARK(BM_FullScanE_Extrapolated)->Arg(40)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_FullReadH(benchmark::State& state) {
  Line line = timed_line(42, sim::Series::H);
  double total_ms = 0, wire_ms = 0;
  for (auto _ : state) {
    line.sim->clear_ledger();
    const auto t0 = Clock::now();
    for (int first = 0; first < kPositionsH; first += 4) {
      auto r = protocol::read_device_users(line.endpoint, 1, static_cast<std::uint16_t>(first), 4);
      if (!r) {
        state.SkipWithError(r.error().message.c_str());
        break;
      }
      benchmark::DoNotOptimize(r->data());
    }
    total_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    wire_ms = wire_ms_of(*line.sim);
  }
  state.counters["full_read_s"] = total_ms / 1000.0;
  state.counters["full_wire_s"] = wire_ms / 1000.0;
  state.counters["over_wire_pct"] = (total_ms / wire_ms - 1.0) * 100.0;
  state.counters["frame_ms"] = total_ms / (kPositionsH / 4);
}
BENCHMARK(BM_FullReadH)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
