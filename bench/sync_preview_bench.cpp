// The sync preview of 500 people on one E-series card machine on a line paced at 9600 baud: the
// wall time of the whole preview (clock, holidays, every person's record and alias, the change
// list with its tokens), against the time the line needs for the bytes of every frame it took.
// The card machine holds nobody, so every person differs and the change list is at its longest.
//   build/release/sync_preview_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "bench_db.h"
#include "bench_people.h"
#include "devices/device_records.h"
#include "devices/endpoints.h"
#include "jobs/sync_preview.h"
#include "schema/open.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPeople = 500;

void BM_SyncPreviewAtLineSpeed(benchmark::State& state) {
  for (auto _ : state) {
    sim::Options o = sim::options_with({{1, sim::Series::E}});
    o.wire_timing = true;
    sim::Simulator s(std::move(o));
    const std::string endpoint = s.tcp_endpoint();
    const std::string key = devices::format_device_key(endpoint, 1);
    const auto folder = bench_db::fresh_folder("sync_preview");
    auto db = schema::open_db(folder.path);
    if (!db || !bench_people::seed_machine_and_people(*db, key, endpoint, kPeople)) {
      state.SkipWithError("database setup failed");
      break;
    }
    auto active = devices::list_active_devices(*db);
    if (!active) {
      state.SkipWithError("no active card machines");
      break;
    }
    auto device = jobs::find_active_device(*active, key);
    if (!device) {
      state.SkipWithError("the card machine is not active");
      break;
    }
    s.clear_ledger();
    const auto start = Clock::now();
    auto answer = jobs::sync_preview(*db, *active, *device);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer) {
      state.SkipWithError(answer.error().display().c_str());
      break;
    }
    std::size_t bytes = 0;
    for (const auto& e : s.ledger()) {
      if (e.kind == sim::LedgerEntry::Kind::FrameIn || e.kind == sim::LedgerEntry::Kind::FrameOut) bytes += e.bytes.size();
    }
    const double wire = std::chrono::duration<double>(sim::kByteTime * static_cast<long>(bytes)).count();
    state.SetIterationTime(seconds);
    state.counters["wire_s"] = wire;
    state.counters["wall_over_wire"] = seconds / wire;
    std::filesystem::remove_all(folder.dir);
  }
}
BENCHMARK(BM_SyncPreviewAtLineSpeed)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
