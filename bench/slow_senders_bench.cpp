// A normal client's console page while strangers without an account hold the console port: 1,100
// silent or dribbling connections from one address, and slow sign-in bodies of 60 KiB at 100
// bytes a second from 64 addresses; each stranger opens its connection again as soon as it is
// closed. Counters: `answered`, of 30 requests 100 ms (250 ms beside the sign-ins) apart, whole
// and within 2 s; `slowest_s`, the slowest answer; `cut`, how often the server closed a stranger;
// beside the one address, `neighbour_answered` and `neighbour_slowest_s` of a client on that
// address too.
//
// Three more attacks, each with `answered` for the console page and `signed_in_answered` for a
// signed-in client's own account (GET /api/auth/me), 30 requests 100 ms apart each: 300
// strangers refused on the head of a route behind the gate that keep sending its body a byte
// every 50 ms; one attendance clerk's login sending 60,000-byte bodies on 70 connections at 10
// bytes every 0.1 s; the same clerk's account signed in 16 times, four such connections a
// session from one address (and 25 times from 20 addresses); and 1,100 idle connections from 10
// addresses under a soft limit of 1,024 open descriptors (kept by a child process, whose
// descriptors are its own).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "bench_server.h"
#include "support/slow_clients.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kNormalClient = "127.0.0.250";
constexpr const char* kSignedInClient = "127.0.0.251";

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

// A served database with two signed-in accounts: a people clerk (the normal client) and an
// attendance clerk (whom the login attack uses); each as its Cookie and X-CSRF-Token lines.
struct TwoLogins {
  bench_server::Served served;
  std::string reader, clerk;
};
TwoLogins serve_two_logins(std::string_view name) {
  TwoLogins t;
  t.served = bench_server::serve_filled(name, [&](db::Db& db) {
    for (auto [who, permission, lines] : {std::tuple{"reader", "people", &t.reader}, {"clerk", "attendance", &t.clerk}}) {
      const auth::SessionLogin login = bench_server::sign_in(db, who, permission);
      *lines = bench_server::session_headers(bench_server::cookie_pair(login.cookie), login.principal.csrf);
    }
  });
  return t;
}

// Starts the attack, waits until it is under way, and times the normal clients beside it.
template <class Start>
void normal_clients_during(benchmark::State& state, const TwoLogins& t, Start start) {
  const std::string authority = fmt::format("{}:{}", kHost, t.served.port);
  const std::string page = "GET / HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  const std::string me = "GET /api/auth/me HTTP/1.1\r\nHost: " + authority + "\r\n" + t.reader + "\r\n";
  for (auto _ : state) {
    auto attack = start(authority);
    const auto normal = testing_support::timed_requests(kNormalClient, kHost, t.served.port, page, 30, 100ms, 2s);
    const auto signed_in = testing_support::timed_requests(kSignedInClient, kHost, t.served.port, me, 30, 100ms, 2s);
    state.counters["answered"] = normal.answered;
    state.counters["slowest_s"] = normal.slowest;
    state.counters["signed_in_answered"] = signed_in.answered;
    state.counters["signed_in_slowest_s"] = signed_in.slowest;
  }
}

template <class Plans>
std::unique_ptr<testing_support::SlowClients> crowd_of(Plans plans, std::uint16_t port) {
  auto crowd = std::make_unique<testing_support::SlowClients>(std::move(plans), kHost, port);
  while (!crowd->all_opened()) std::this_thread::sleep_for(10ms);
  return crowd;
}

void BM_RefusedHeadsWithSlowBodies(benchmark::State& state) {
  const TwoLogins t = serve_two_logins("slow_senders_refused_heads");
  normal_clients_during(state, t, [&](const std::string& authority) {
    return crowd_of(testing_support::refused_heads_crowd(authority), t.served.port);
  });
}
BENCHMARK(BM_RefusedHeadsWithSlowBodies)->Unit(benchmark::kSecond)->Iterations(1);

void BM_OneLoginsSlowBodies(benchmark::State& state) {
  const TwoLogins t = serve_two_logins("slow_senders_one_login");
  normal_clients_during(state, t, [&](const std::string& authority) {
    return crowd_of(testing_support::one_login_crowd(authority, t.clerk), t.served.port);
  });
}
BENCHMARK(BM_OneLoginsSlowBodies)->Unit(benchmark::kSecond)->Iterations(1);

// One attendance clerk's account signed in `sessions` times (range 0), four connections a session
// from `addresses` client addresses (range 1), each sending a body of 60,000 bytes at 10 bytes
// every 0.1 s to a route it may call.
void BM_OneAccountsManySessions(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  const auto addresses = static_cast<std::size_t>(state.range(1));
  std::vector<std::string> lines;
  TwoLogins t;
  const std::string name = fmt::format("slow_senders_sessions_{}_{}", sessions, addresses);
  t.served = bench_server::serve_filled(name, [&](db::Db& db) {
    const auth::SessionLogin reader = bench_server::sign_in(db, "reader", "people");
    t.reader = bench_server::session_headers(bench_server::cookie_pair(reader.cookie), reader.principal.csrf);
    const auth::SessionLogin clerk = bench_server::sign_in(db, "clerk", "attendance");
    lines.push_back(bench_server::session_headers(bench_server::cookie_pair(clerk.cookie), clerk.principal.csrf));
    while (lines.size() < sessions) {
      auto again = auth::create_local_session(db, clerk.principal.id, "clerk", "viewer");
      bench_server::check(again.has_value(), "session");
      lines.push_back(bench_server::session_headers(bench_server::cookie_pair(again->cookie), again->principal.csrf));
    }
  });
  normal_clients_during(state, t, [&](const std::string& authority) {
    std::vector<testing_support::SlowClientsPlan> plans;
    for (std::size_t i = 0; i < sessions; ++i) {
      testing_support::SlowClientsPlan plan = testing_support::one_login_crowd(authority, lines[i]).front();
      plan.sources.clear();
      for (std::size_t k = 0; k < 4; ++k)
        plan.sources.push_back(addresses == 1 ? testing_support::kCrowdAddress
                                              : testing_support::client_address(500 + (4 * i + k) % addresses));
      plans.push_back(std::move(plan));
    }
    return crowd_of(std::move(plans), t.served.port);
  });
}
BENCHMARK(BM_OneAccountsManySessions)->Args({16, 1})->Args({25, 20})->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleConnectionsUnderTheUsualDescriptorLimit(benchmark::State& state) {
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit usual = old;
  usual.rlim_cur = std::min<rlim_t>(1024, old.rlim_max);
  setrlimit(RLIMIT_NOFILE, &usual);
  const TwoLogins t = serve_two_logins("slow_senders_descriptors");
  normal_clients_during(state, t, [&](const std::string&) {
    std::vector<std::string> sources;
    for (int i = 0; i < 10; ++i) sources.push_back(testing_support::client_address(300 + i));
    auto crowd = std::make_unique<testing_support::IdleCrowd>(sources, 110, kHost, t.served.port);
    if (!crowd->opened(30s)) state.SkipWithError("the idle connections were not all opened");
    return crowd;
  });
  setrlimit(RLIMIT_NOFILE, &old);
}
BENCHMARK(BM_IdleConnectionsUnderTheUsualDescriptorLimit)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
