// A normal client's console page while strangers without an account hold the console port: 1,100
// silent or dribbling connections from one address, and slow sign-in bodies of 60 KiB at 100
// bytes a second from 64 addresses; each stranger opens its connection again as soon as it is
// closed. Counters: `answered`, of 30 requests 100 ms (250 ms beside the sign-ins) apart, whole
// and within 2 s; `slowest_s`, the slowest answer; `cut`, how often the server closed a stranger;
// beside the one address, `neighbour_answered` and `neighbour_slowest_s` of a client on that
// address too.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_server.h"
#include "support/slow_clients.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kNormalClient = "127.0.0.250";

template <class Crowd>
void normal_client_beside(benchmark::State& state, std::string_view name, Crowd crowd, std::chrono::milliseconds spacing,
                          const std::string& neighbour = {}) {
  const bench_server::Served served = bench_server::serve_filled(name, [](db::Db&) {});
  const std::string authority = fmt::format("{}:{}", kHost, served.port);
  for (auto _ : state) {
    testing_support::SlowClients strangers(crowd(authority), kHost, served.port);
    while (!strangers.all_opened()) std::this_thread::sleep_for(10ms);
    const std::string request = "GET / HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    const auto normal = testing_support::timed_requests(kNormalClient, kHost, served.port, request, 30, spacing, 2s);
    if (!neighbour.empty()) {
      const auto beside = testing_support::timed_requests(neighbour, kHost, served.port, request, 30, spacing, 2s);
      state.counters["neighbour_answered"] = beside.answered;
      state.counters["neighbour_slowest_s"] = beside.slowest;
    }
    state.counters["answered"] = normal.answered;
    state.counters["slowest_s"] = normal.slowest;
    state.counters["cut"] = static_cast<double>(strangers.closed_by_server());
  }
}

void BM_ManyConnectionsFromOneAddress(benchmark::State& state) {
  normal_client_beside(state, "slow_senders_one_address", testing_support::one_address_crowd, 100ms,
                       testing_support::kCrowdAddress);
}
BENCHMARK(BM_ManyConnectionsFromOneAddress)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SlowSignInBodiesFromManyAddresses(benchmark::State& state) {
  normal_client_beside(state, "slow_senders_sign_in", testing_support::sign_in_crowd, 250ms);
}
BENCHMARK(BM_SlowSignInBodiesFromManyAddresses)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
