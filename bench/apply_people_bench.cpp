// The apply queue writing 1,000 people to one E-series card machine on a line paced at 9600
// baud: the wall time of one worker from the first read to the last name read-back, against the
// time the line needs for the bytes of every frame it took (reads before, batch writes,
// read-backs, names). The ratio is the queue's own overhead on top of the wire.
//   build/release/apply_people_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "bench_db.h"
#include "bench_people.h"
#include "devices/endpoints.h"
#include "jobs/apply_executor.h"
#include "jobs/apply_queue.h"
#include "schema/open.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPeople = 1000;

void BM_ApplyPeopleAtLineSpeed(benchmark::State& state) {
  for (auto _ : state) {
    sim::Options o = sim::options_with({{1, sim::Series::E}});
    o.wire_timing = true;
    sim::Simulator s(std::move(o));
    const std::string endpoint = s.tcp_endpoint();
    const std::string key = devices::format_device_key(endpoint, 1);
    const auto folder = bench_db::fresh_folder("apply");
    auto db = schema::open_db(folder.path);
    if (!db || !bench_people::seed_machine_and_people(*db, key, endpoint, kPeople)) {
      state.SkipWithError("database setup failed");
      break;
    }
    std::vector<std::uint32_t> users;
    for (std::uint32_t u = 1; u <= kPeople; ++u) users.push_back(u);
    auto job = jobs::create_people_apply_job(*db, {std::nullopt, key, users, "bench"});
    if (!job || job->queued != 1) {
      state.SkipWithError("job not created");
      break;
    }
    s.clear_ledger();
    const auto start = Clock::now();
    for (;;) {
      auto more = jobs::apply_next_item(*db, endpoint);
      if (!more) {
        state.SkipWithError(more.error().text.c_str());
        break;
      }
      if (!*more) break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t bytes = 0;
    for (const auto& e : s.ledger()) {
      if (e.kind == sim::LedgerEntry::Kind::FrameIn || e.kind == sim::LedgerEntry::Kind::FrameOut) bytes += e.bytes.size();
    }
    const double wire = std::chrono::duration<double>(sim::kByteTime * static_cast<long>(bytes)).count();
    auto verified = db->query_int("SELECT COUNT(*) FROM apply_items WHERE state='verified'");
    state.SetIterationTime(seconds);
    state.counters["verified"] = static_cast<double>(verified ? verified->value_or(0) : 0);
    state.counters["wire_s"] = wire;
    state.counters["wall_over_wire"] = seconds / wire;
    std::filesystem::remove_all(folder.dir);
  }
}
BENCHMARK(BM_ApplyPeopleAtLineSpeed)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
