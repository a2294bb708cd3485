// A whole-controller lift item on an H-series lift controller behind a 9600-baud serial line (a
// timed pseudo-terminal): 1,023 positions in 128 blocks, one block in ten differing from the
// plan, so every block is read and every tenth is written and read back. Reported against the
// wire time of the frames the item needed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "jobs/apply_executor.h"
#include "lift/controller.h"
#include "schema/open.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs one queued lift item per round against a simulated controller and compares the time it took
// with the time its bytes need on the wire. The setup fills a temporary database and computes the
// expected floor masks once. Each round then puts the controller's memory back, empties the ledger
// and queues a new item, all with the timer paused. A round counts only if the item ends as
// verified; anything else throws.
constexpr double kMsPerByte = 10.0 / 9600.0 * 1000.0;
constexpr std::uint32_t kPositions = 1023;
constexpr std::uint32_t kCom = 57;

// Adds up the frames of both directions over the whole ledger, so the ledger has to be cleared
// before each round. At ten bit times a byte, 96 bytes make 100 ms.
double wire_ms_of(const sim::Simulator& s) {
  std::size_t bytes = 0;
  for (const auto& e : s.ledger())
    if (e.kind == sim::LedgerEntry::Kind::FrameIn || e.kind == sim::LedgerEntry::Kind::FrameOut) bytes += e.bytes.size();
  return static_cast<double>(bytes) * kMsPerByte;
}

void must(const db::Result<int>& r) {
  if (!r) throw std::runtime_error(r.error().display());
}

void BM_WholeControllerLiftItem(benchmark::State& state) {
  sim::Options o = sim::options_with({{1, sim::Series::H}});
  o.tcp = false;
  o.pty = true;
  o.wire_timing = true;
  sim::Simulator line(std::move(o));
  // Must come before the item runs, since the database knows the line only as COM57.
  sim::map_serial_port(kCom, line.pty_path());
  const std::string endpoint = fmt::format("COM{}", kCom);
  const std::string key = endpoint + "@1";

  // The process id keeps two runs at the same time out of each other's database.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("orvi_lift_bench_{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto opened = schema::open_db((dir / "bench.sqlite").string());
  if (!opened) throw std::runtime_error(opened.error().display());
  db::Db db = std::move(*opened);
  must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'梯','H')", key, endpoint));
  must(db.run("INSERT INTO access_groups(name,builtin) VALUES('全部','all')"));
  must(db.run("INSERT INTO lift_cars(name,device_key,boards) VALUES('客梯',?1,2)", key));
  for (int relay = 1; relay <= 32; ++relay)
    must(db.run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(1,?1,?2,?1)", relay - 1, fmt::format("{}F", relay)));
  {
    auto tx = db::Tx::immediate(db);
    for (std::uint32_t n = 1; n <= kPositions; ++n) {
      // The floor names must match the ones inserted above, 1F to 32F. Person 1 gets 2F and 8F;
      // for multiples of 16 both formulas give the same floor, such as 17F twice for person 16.
      must(db.run("INSERT INTO users(user_no,name,lift_floors) VALUES(?1,?2,?3)", n, fmt::format("人員{}", n),
                  fmt::format("{}F,{}F", 1 + n % 32, 1 + (n * 7) % 32)));
      must(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,1,0,1)", n));
    }
    (void)tx->commit();
  }
  // The controller already holds the plan, except in every tenth block.
  auto plan = lift::lift_floor_plan(db, key, {});
  if (!plan) throw std::runtime_error(plan.error().display());
  // Needed before every round, because the item writes the differing blocks and would find nothing
  // to change the next time.
  const auto set_memory = [&] {
    line.with_node(1, [&](sim::NodeState& n) {
      for (const auto& [position, mask] : *plan) {
        // Eight positions form a block, so position 85 lies in block 10 and is inverted, while 88
        // in block 11 is held as planned. Inverting guarantees a difference whatever the mask is.
        // Blocks 0, 10 and so on to 120 make 13 of the 128.
        const std::uint32_t held = (position / 8) % 10 == 0 ? ~mask : mask;
        // Four bytes per position, lowest byte first: position 1 starts at 0x2504.
        for (int i = 0; i < 4; ++i) n.memory[0x2500 + 4 * position + i] = static_cast<std::uint8_t>(held >> (8 * i));
      }
    });
  };

  double wall_ms = 0, wire_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set_memory();
    line.clear_ledger();
    must(db.run("DELETE FROM lift_applied"));
    must(db.run("INSERT INTO apply_jobs(label) VALUES('bench')"));
    // last_insert_rowid() is the job inserted just above, so no other insert may come between the
    // two.
    must(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,kind) "
                "VALUES(last_insert_rowid(),0,?1,'lift','queued','lift')",
                key));
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto step = jobs::apply_next_item(db, endpoint);
    const auto t1 = Clock::now();
    state.PauseTiming();
    if (!step) throw std::runtime_error(step.error().text);
    auto msg = db.query_text("SELECT state||' '||msg FROM apply_items ORDER BY id DESC LIMIT 1");
    // Checks the query, then the row, then the text. A NULL state or message makes the joined text
    // NULL and ends as "no item".
    if (!msg || !*msg || !(*msg)->starts_with("verified")) throw std::runtime_error(msg && *msg ? **msg : "no item");
    wall_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    wire_ms += wire_ms_of(line);
    // The timer has to be running again when the loop ends the round.
    state.ResumeTiming();
  }
  state.counters["wall_ms"] = wall_ms / static_cast<double>(state.iterations());
  state.counters["wire_ms"] = wire_ms / static_cast<double>(state.iterations());
  // Both are totals over the same rounds, so no division by the count is needed; 1.0 would mean no
  // time beyond the wire.
  state.counters["wall_over_wire"] = wall_ms / wire_ms;
  std::filesystem::remove_all(dir);
}
// The item mostly waits for the line, which CPU time would not show.
BENCHMARK(BM_WholeControllerLiftItem)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
