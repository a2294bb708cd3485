// The upload-user verb on a pseudo-terminal paced as a 9600-baud line: the wall time of one run
// (person write, name write, record and name read-backs) against the time the line needs for the
// bytes of every frame it took. The ratio is the verb's own overhead on top of the wire.
//   build/release/upload_user_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "cli/dispatcher.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_UploadUserAtLineSpeed(benchmark::State& state) {
  sim::Options o = sim::options_with({{1, sim::Series::E}});
  o.tcp = false;
  o.pty = true;
  o.wire_timing = true;
  sim::Simulator s(std::move(o));
  sim::map_serial_port(9, s.pty_path());
  double wall_total = 0, wire_total = 0;
  std::uint32_t card = 1;
  for (auto _ : state) {
    cli::Io io;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    s.clear_ledger();
    const cli::Args args{"orvi-access", "upload-user", "COM9", "1", "17", std::to_string(card++), "1234", "王小明"};
    const auto start = Clock::now();
    const int code = cli::run_command_line(args, io);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fclose(io.out);
    std::fclose(io.err);
    if (code != 0) {
      state.SkipWithError("upload-user did not end verified");
      break;
    }
    std::size_t bytes = 0;
    for (const auto& e : s.ledger())
      if (e.kind == sim::LedgerEntry::Kind::FrameIn || e.kind == sim::LedgerEntry::Kind::FrameOut) bytes += e.bytes.size();
    const double wire = std::chrono::duration<double>(sim::kByteTime * static_cast<long>(bytes)).count();
    state.SetIterationTime(seconds);
    wall_total += seconds;
    wire_total += wire;
  }
  state.counters["wire_s"] = benchmark::Counter(wire_total, benchmark::Counter::kAvgIterations);
  state.counters["wall_over_wire"] = wire_total > 0 ? wall_total / wire_total : 0;
}
BENCHMARK(BM_UploadUserAtLineSpeed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
