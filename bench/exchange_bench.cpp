// Exchanges with the card-machine simulator: how many per second over loopback TCP, and how close
// one exchange on a 9600-baud serial line (a timed pseudo-terminal) comes to its wire time.
#include <benchmark/benchmark.h>

#include <chrono>

#include "protocol/exchange.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

const protocol::Bytes kClockRead = protocol::encode_short_frame(1, 0x24, {});

void BM_TcpExchange(benchmark::State& state) {
  sim::Simulator s;
  const std::string endpoint = s.tcp_endpoint();
  for (auto _ : state) {
    auto r = protocol::device_exchange_locked(endpoint, kClockRead);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r->data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TcpExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SerialExchangeAgainstWireTime(benchmark::State& state) {
  sim::Options o;
  o.tcp = false;
  o.pty = true;
  o.wire_timing = true;
  sim::Simulator s(o);
  sim::map_serial_port(1, s.pty_path());
  std::size_t wire_bytes = 0;
  double total_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = protocol::device_exchange_locked("COM1", kClockRead);
    total_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    wire_bytes = kClockRead.size() + r->size();
  }
  // 10 bits a byte (start, 8 data, stop) at 9600 baud, request and reply.
  const double wire_ms = static_cast<double>(wire_bytes) * 10.0 / 9600.0 * 1000.0;
  const double exchange_ms = total_ms / static_cast<double>(state.iterations());
  state.counters["wire_ms"] = wire_ms;
  state.counters["exchange_ms"] = exchange_ms;
  state.counters["over_wire_pct"] = (exchange_ms / wire_ms - 1.0) * 100.0;
}
BENCHMARK(BM_SerialExchangeAgainstWireTime)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
