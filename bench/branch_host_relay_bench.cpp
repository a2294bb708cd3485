// A card-machine status exchange from the head office through a paired branch host to the
// simulator, all on loopback in this process, against the same exchange sent straight over TCP:
// what the relay adds to one exchange, and whether 64 exchanges at once on one link wait on one
// another.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/net_address.h"
#include "bench_db.h"
#include "bench_server.h"
#include "branch/branch_exchange.h"
#include "branch/branch_register.h"
#include "branch/live_links.h"
#include "protocol/device_clock.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "remote/branch_host.h"
#include "remote/branch_host_link.h"
#include "remote/branch_host_pairing.h"
#include "cloud/remote_access.h"
#include "server/local_http.h"
#include "server/tunnel_port.h"
#include "sim/sim.h"
#include "workers/workers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const protocol::Bytes kStatusRead = protocol::encode_short_frame(1, protocol::kCmdReadClock, {});

constexpr int kRounds = 12;
constexpr int kPerRound = 25;
constexpr int kWarmUp = 5;
constexpr int kBatch = 64;
constexpr auto kMachineDelay = 200ms;
constexpr int kBatches = 3;

template <class Test>
bool soon(Test test, Clock::duration limit = 30s) {
  const auto deadline = Clock::now() + limit;
  while (!test()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int next_chain() {
  static int n = 0;
  return ++n;
}

// The head office serving its tunnel port, a branch host paired with it and linked, and the
// simulator on the branch host's side. Torn down in reverse, the head office's link ended before
// its folder goes.
struct Chain {
  Chain() {
    signal(SIGPIPE, SIG_IGN);
    const int n = next_chain();
    head = bench_db::filled(fmt::format("relay_head_{}", n), [this](db::Db& db) {
      bench_db::must(db.run("INSERT INTO branches(name, created_at) VALUES ('台中', 1)"));
      branch_id = db.last_insert_rowid();
    });
    host = bench_db::filled(fmt::format("relay_host_{}", n), [](db::Db&) {});

    auto listener = server::find_port_listener_on("127.0.0.1", 0);
    if (!listener) bench_server::give_up("tunnel port: " + listener.error().message);
    const std::uint16_t tunnel_port = base::local_address(listener->fd)->port;
    cloud::set_remote_host_name(fmt::format("127.0.0.1:{}", tunnel_port));
    cloud::branch_link_allowed().store(true);
    branch::install_branch_relay();
    tunnel = std::thread([this, fd = listener->fd] {
      workers::accept_tunnel_port(fd, tunnel_stop, [path = head.path](int c) { server::serve_tunnel_connection(c, path); });
    });

    std::string code;
    {
      db::Db hq = bench_db::open(head.path);
      auto made = branch::new_pairing_code(hq, branch_id);
      if (!made) bench_server::give_up("pairing code: " + made.error().text);
      code = *made;
    }
    {
      db::Db host_db = bench_db::open(host.path);
      auto paired =
          remote::pair_branch_host(host_db, host.path, fmt::format("http://127.0.0.1:{}/{}", tunnel_port, code));
      if (!paired) bench_server::give_up("pairing: " + paired.error().text);
    }
    auto state = remote::load_host_state(host.path);
    if (!state) bench_server::give_up("no pairing state after pairing");
    remote::link_stop_flag().store(false);
    link = std::thread([this, s = *state] { (void)remote::run_branch_host_link(s, host.path); });
    if (!soon([this] { return branch::find_live_link(branch_id).has_value(); }))
      bench_server::give_up("the head office saw no live link: " + remote::link_status().detail);
    if (!soon([] { return remote::link_status().phase == "connected"; }))
      bench_server::give_up("the branch host never connected: " + remote::link_status().detail);
    machine = sim.tcp_endpoint();
    relayed = fmt::format("b{}/{}", branch_id, machine);
  }

  ~Chain() {
    remote::link_stop_flag().store(true);
    link.join();
    remote::link_stop_flag().store(false);
    // The head office's side of the link ends once the host's close reaches it.
    (void)soon([] { return branch::live_branch_link_count().load() == 0; });
    tunnel_stop.store(true);
    tunnel.join();
    cloud::branch_link_allowed().store(false);
    cloud::set_remote_host_name("");
    std::error_code ec;
    std::filesystem::remove_all(head.dir, ec);
    std::filesystem::remove_all(host.dir, ec);
  }

  bench_db::Folder head;
  bench_db::Folder host;
  std::int64_t branch_id = 0;
  std::atomic<bool> tunnel_stop{false};
  std::thread tunnel;
  std::thread link;
  sim::Simulator sim;
  std::string machine;  // the simulator's address, as the branch host reaches it
  std::string relayed;  // the same card machine as the head office names it at the branch
};

// One exchange and its time in milliseconds; a failed one, or a reply that is not one whole
// valid frame, is negative.
double timed_exchange(const std::string& endpoint) {
  const auto start = Clock::now();
  auto r = protocol::exchange_frame(endpoint, kStatusRead);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!r || protocol::frame_length(*r) != r->size() || !protocol::decode_frame(*r)) return -1;
  return ms;
}

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(rank, samples.size() - 1)];
}

// Rounds alternate between the direct and the relayed side so that a busy moment of the machine
// weighs on both alike.
void BM_StatusExchangeDirectAndRelayed(benchmark::State& state) {
  Chain chain;
  std::vector<double> direct, relayed;
  int failures = 0;
  const auto round = [&](const std::string& endpoint, std::vector<double>* into, int count) {
    for (int i = 0; i < count; ++i) {
      const double ms = timed_exchange(endpoint);
      if (ms < 0) ++failures;
      else if (into) into->push_back(ms);
    }
  };
  round(chain.machine, nullptr, kWarmUp);
  round(chain.relayed, nullptr, kWarmUp);
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      round(chain.machine, &direct, kPerRound);
      round(chain.relayed, &relayed, kPerRound);
    }
  }
  if (failures || direct.empty() || relayed.empty()) {
    state.SkipWithError(fmt::format("{} exchanges failed", failures).c_str());
    return;
  }
  const double direct_median = percentile(direct, 0.5), direct_p99 = percentile(direct, 0.99);
  const double relayed_median = percentile(relayed, 0.5), relayed_p99 = percentile(relayed, 0.99);
  state.counters["direct_median_ms"] = direct_median;
  state.counters["direct_p99_ms"] = direct_p99;
  state.counters["relayed_median_ms"] = relayed_median;
  state.counters["relayed_p99_ms"] = relayed_p99;
  state.counters["median_added_ms"] = relayed_median - direct_median;
  state.counters["p99_added_ms"] = relayed_p99 - direct_p99;
}
BENCHMARK(BM_StatusExchangeDirectAndRelayed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct BatchTimes {
  double wall_ms = 0;
  double slowest_ms = 0;
  int failures = 0;
};

// kBatch exchanges started together, each on a thread of its own.
BatchTimes batch(const std::string& endpoint) {
  std::vector<double> took(kBatch, -1);
  std::latch ready(kBatch + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBatch; ++i)
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      took[static_cast<std::size_t>(i)] = timed_exchange(endpoint);
    });
  ready.arrive_and_wait();
  const auto start = Clock::now();
  for (auto& t : threads) t.join();
  BatchTimes out;
  out.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (double ms : took) {
    if (ms < 0) ++out.failures;
    out.slowest_ms = std::max(out.slowest_ms, ms);
  }
  return out;
}

// The card machine answers each request after kMachineDelay: a batch that finishes in about that
// time ran side by side; one that waits in line takes kBatch times as long. The direct batch is
// the same batch without the relay. The figures are the worst of kBatches batches.
void BM_ConcurrentExchangesOnOneLink(benchmark::State& state) {
  Chain chain;
  chain.sim.set_faults({.delay = kMachineDelay});
  BatchTimes direct, relayed;
  int failures = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBatches; ++b) {
      for (auto [endpoint, worst] : {std::pair{&chain.machine, &direct}, std::pair{&chain.relayed, &relayed}}) {
        const BatchTimes t = batch(*endpoint);
        failures += t.failures;
        worst->wall_ms = std::max(worst->wall_ms, t.wall_ms);
        worst->slowest_ms = std::max(worst->slowest_ms, t.slowest_ms);
      }
    }
  }
  chain.sim.clear_faults();
  if (failures) {
    state.SkipWithError(fmt::format("{} exchanges failed", failures).c_str());
    return;
  }
  state.counters["machine_delay_ms"] = static_cast<double>(kMachineDelay.count());
  state.counters["direct_batch_wall_ms"] = direct.wall_ms;
  state.counters["relayed_batch_wall_ms"] = relayed.wall_ms;
  state.counters["relayed_slowest_ms"] = relayed.slowest_ms;
}
BENCHMARK(BM_ConcurrentExchangesOnOneLink)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
