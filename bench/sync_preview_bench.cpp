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
#include "devices/device_records.h"
#include "devices/endpoints.h"
#include "devices/sync_preview.h"
#include "schema/open.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPeople = 500;

bool seed(db::Db& db, const std::string& key, const std::string& endpoint) {
  if (!db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'門')", key, endpoint))
    return false;
  if (!db.run("INSERT INTO access_groups(name,builtin) SELECT '全部門（ALL）','all' WHERE NOT EXISTS("
              "SELECT 1 FROM access_groups WHERE builtin='all')"))
    return false;
  if (!db.exec("BEGIN")) return false;
  for (std::uint32_t u = 1; u <= kPeople; ++u) {
    if (!db.run("INSERT INTO users(user_no,name,card_tag,card_display,pin,alias,employment_status) "
                "VALUES(?1,?2,?3,?3,0,?4,'active')",
                u, fmt::format("人員{}", u), 100000 + u, fmt::format("P{}", u)) ||
        !db.run("INSERT INTO person_identity(user_no) VALUES(?1)", u) ||
        !db.run("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT ?1,1,0,id FROM access_groups "
                "WHERE builtin='all'",
                u))
      return false;
  }
  return static_cast<bool>(db.exec("COMMIT"));
}

void BM_SyncPreviewAtLineSpeed(benchmark::State& state) {
  for (auto _ : state) {
    sim::Options o = sim::options_with({{1, sim::Series::E}});
    o.wire_timing = true;
    sim::Simulator s(std::move(o));
    const std::string endpoint = s.tcp_endpoint();
    const std::string key = devices::format_device_key(endpoint, 1);
    const auto folder = bench_db::fresh_folder("sync_preview");
    auto db = schema::open_db(folder.path);
    if (!db || !seed(*db, key, endpoint)) {
      state.SkipWithError("database setup failed");
      break;
    }
    auto active = devices::list_active_devices(*db);
    if (!active) {
      state.SkipWithError("no active card machines");
      break;
    }
    s.clear_ledger();
    const auto start = Clock::now();
    auto answer = devices::sync_preview(*db, *active, key);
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
