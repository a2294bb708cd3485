// Event collection against the card-machine simulator: how fast one worker drains a card
// machine's queue of 10,000 events over loopback TCP (events per second), and how close a drain
// over a 9600-baud serial line (a timed pseudo-terminal) comes to what the line can carry, given
// the exchanges and bytes each event needs on the wire.
//   build/release/collection_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "bench_db.h"
#include "schema/open.h"
#include "devices/endpoints.h"
#include "event/worker.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTcpEvents = 10000;
constexpr int kSerialEvents = 300;
constexpr double kLineBytesPerSecond = 9600.0 / 10.0;  // start, 8 data and stop bits a byte

sim::SimEvent nth_event(int i) {
  sim::SimEvent e;
  e.func_code = 11;
  e.day = static_cast<std::uint8_t>(1 + i / 3600 % 28);
  e.minute = static_cast<std::uint8_t>(i / 60 % 60);
  e.second = static_cast<std::uint8_t>(i % 60);
  e.user = static_cast<std::uint16_t>(1 + i % 500);
  e.card = static_cast<std::uint32_t>(100000 + i);
  return e;
}

std::size_t queued(sim::Simulator& s) {
  std::size_t n = 0;
  s.with_node(1, [&](sim::NodeState& st) { n = st.events.size(); });
  return n;
}

struct Drain {
  double seconds = 0;
  std::size_t wire_bytes = 0;
  std::size_t exchanges = 0;
  bool ok = false;
};

// Runs one collection worker until the card machine's queue is empty; the time from the first
// exchange to the last removal, and every byte on the line meanwhile.
Drain drain(sim::Simulator& s, const std::string& endpoint, int events, const char* name, bool other_connection) {
  const auto folder = bench_db::fresh_folder(name);
  const std::string& path = folder.path;
  {
    auto db = schema::open_db(path);
    if (!db || !db->run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'門')",
                        devices::format_device_key(endpoint, 1), endpoint)) {
      return {};
    }
  }
  for (int i = 0; i < events; ++i) s.queue_event(1, sim::make_event(nth_event(i)));
  s.clear_ledger();
  // Another connection open meanwhile (the console, another worker) spares the worker the
  // checkpoint that SQLite runs when the last connection to the file closes after each pass.
  std::optional<db::Db> other;
  if (other_connection) other.emplace(*schema::open_db(path));
  std::atomic<bool> stop{false};
  event::WorkerTiming timing;
  timing.stop = &stop;
  timing.pause = [&](std::chrono::milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stop.load();
  };
  const auto start = Clock::now();
  std::thread worker([&] { event::collect_device_events_with(schema::connector(path), endpoint, timing); });
  while (queued(s) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto end = Clock::now();
  stop = true;
  worker.join();
  Drain d;
  d.seconds = std::chrono::duration<double>(end - start).count();
  for (const auto& e : s.ledger()) {
    if (e.kind == sim::LedgerEntry::Kind::FrameIn || e.kind == sim::LedgerEntry::Kind::FrameOut) {
      d.wire_bytes += e.bytes.size();
    }
    if (e.kind == sim::LedgerEntry::Kind::FrameIn) ++d.exchanges;
  }
  std::filesystem::remove_all(folder.dir);
  d.ok = true;
  return d;
}

void BM_DrainOverTcp(benchmark::State& state) {
  for (auto _ : state) {
    sim::Simulator s(sim::options_with({{1, sim::Series::E}}));
    // A folder of its own per case: the database path of a case already run counts as opened
    // in this process, and its file, deleted after that case, is not made again.
    const bool other = state.range(0) != 0;
    Drain d = drain(s, s.tcp_endpoint(), kTcpEvents, other ? "tcp_other" : "tcp", other);
    if (!d.ok) {
      state.SkipWithError("database setup failed");
      break;
    }
    state.SetIterationTime(d.seconds);
    state.counters["events_per_s"] = kTcpEvents / d.seconds;
    state.counters["bytes_per_event"] = static_cast<double>(d.wire_bytes) / kTcpEvents;
    state.counters["exchanges_per_event"] = static_cast<double>(d.exchanges) / kTcpEvents;
  }
}
// Argument 1: another connection to the database stays open during the drain.
BENCHMARK(BM_DrainOverTcp)->ArgName("other_connection")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_DrainOverSerialAgainstTheLine(benchmark::State& state) {
  for (auto _ : state) {
    auto options = sim::options_with({{1, sim::Series::E}});
    options.tcp = false;
    options.pty = true;
    options.wire_timing = true;
    sim::Simulator s(options);
    sim::map_serial_port(1, s.pty_path());
    Drain d = drain(s, "COM1", kSerialEvents, "pty", false);
    if (!d.ok) {
      state.SkipWithError("database setup failed");
      break;
    }
    state.SetIterationTime(d.seconds);
    const double bytes_per_event = static_cast<double>(d.wire_bytes) / kSerialEvents;
    const double line_limit = kLineBytesPerSecond / bytes_per_event;
    const double rate = kSerialEvents / d.seconds;
    state.counters["events_per_s"] = rate;
    state.counters["bytes_per_event"] = bytes_per_event;
    state.counters["exchanges_per_event"] = static_cast<double>(d.exchanges) / kSerialEvents;
    state.counters["line_limit_events_per_s"] = line_limit;
    state.counters["fraction_of_line_pct"] = rate / line_limit * 100.0;
    state.counters["hours_for_10000"] = 10000.0 / rate / 3600.0;
  }
}
BENCHMARK(BM_DrainOverSerialAgainstTheLine)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
