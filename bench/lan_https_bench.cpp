// GET /api/health over LAN HTTPS, a new TLS connection for every request (a full handshake each
// time), against the plain local port, 16 concurrent clients on loopback; rounds alternate so a
// busy moment of the machine weighs on both. The TLS configuration must be built once per
// reload, never per connection: its build count is reported and must not move.
//
//   build/release/lan_https_bench
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "db/settings.h"
#include "lan/lan_certificates.h"
#include "lan/lan_https.h"
#include "lan/lan_supervisor.h"
#include "schema/open.h"
#include "server/accept_loop.h"
#include "server/lan_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
// Shared by all the clients of a round, so 1600 requests over 16 threads come to about 100 each.
constexpr int kRequestsPerRound = 1600;

// One side of the comparison. The seconds and requests add up over the timed rounds only, and the
// rates are worked out from them at the end.
struct Port {
  std::uint16_t port = 0;
  bool tls = false;
  double seconds = 0;
  std::int64_t requests = 0;
};

// One context for all client threads, built on first use and kept until the process ends. Peer
// verification is off, so the listener's certificate needs no issuer known to this client.
SSL_CTX* client_context() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    // A new session every time: no resumption, the full handshake a new browser makes.
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    return c;
  }();
  return ctx;
}

// Makes one connection, sends the request and reads until the peer ends the connection, so the
// time includes the server's close. A failed connect, handshake or send leaves the answer empty
// and so counts as a failure.
bool one_request(const Port& p, const std::string& request) {
  const int fd = bench_server::connect_loopback(p.port);
  if (fd < 0) return false;
  std::string answer;
  char buf[4096];
  if (p.tls) {
    SSL* ssl = SSL_new(client_context());
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0)
      for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    // Frees the TLS object but not the socket: SSL_set_fd leaves the descriptor with the caller,
    // so the close below is needed on both paths.
    SSL_free(ssl);
  } else if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer.starts_with("HTTP/1.1 200 OK");
}

void run_round(const Port& p, int total, std::atomic<int>& failures) {
  const std::string request = fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", p.port);
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&] {
      // Threads draw from one counter, so a fast client takes over work from a slow one. Each
      // thread stops at its first number that reaches the total: the counter ends at 1616 for 1600
      // requests sent.
      while (next.fetch_add(1) < total)
        if (!one_request(p, request)) ++failures;
    });
  // The threads hold references to the request and the counter on this stack frame, so they must
  // end before it does.
  for (auto& t : threads) t.join();
}

void BM_HealthOverLanHttpsAgainstPlain(benchmark::State& state) {
  const bench_server::Served served = bench_server::serve_filled("lan_https", [](db::Db&) {});
  const std::string db_path = served.folder.path;
  const std::uint16_t lan_port = bench_server::free_port();
  {
    // The settings have to be written before the listener pass below, as its running state is
    // checked right after it. The block also closes this connection first.
    db::Db db = bench_db::open(db_path);
    bench_server::check(db::upsert_app_setting(db, lan::kEnabledKey, "1").has_value(), "setting");
    bench_server::check(db::upsert_app_setting(db, lan::kPortKey, std::to_string(lan_port)).has_value(), "setting");
  }
  lan::lan_listener_pass(db_path, schema::connector(db_path), server::lan_connections(db_path, server::serve_with_router));
  bench_server::check(lan::lan_listener_status().running, "LAN listener");

  Port plain{served.port, false};
  Port tls{lan_port, true};
  std::atomic<int> failures{0};
  // Warm-up for both ports, which also builds the client context. It stays out of the times, but
  // its failures count.
  run_round(plain, 200, failures);
  run_round(tls, 200, failures);
  // Taken after the warm-up, so the difference reported later covers only the timed rounds.
  const std::uint64_t builds_before = lan::lan_tls_config_builds();
  for (auto _ : state) {
    for (Port* p : {&plain, &tls}) {
      // Each port is timed by its own clock, because the benchmark's time for an iteration covers
      // both rounds together.
      const auto start = Clock::now();
      run_round(*p, kRequestsPerRound, failures);
      p->seconds += std::chrono::duration<double>(Clock::now() - start).count();
      p->requests += kRequestsPerRound;
    }
  }
  // Over three iterations each side has 4800 requests. The ratio below is TLS over plain, so 0.5
  // means half the plain rate.
  const double plain_rate = static_cast<double>(plain.requests) / plain.seconds;
  const double tls_rate = static_cast<double>(tls.requests) / tls.seconds;
  state.counters["plain_req_per_s"] = plain_rate;
  state.counters["tls_req_per_s"] = tls_rate;
  state.counters["ratio"] = tls_rate / plain_rate;
  state.counters["tls_config_builds"] = static_cast<double>(lan::lan_tls_config_builds());
  state.counters["builds_during_run"] = static_cast<double>(lan::lan_tls_config_builds() - builds_before);
  state.counters["failures"] = failures.load();
  // One failed request is enough to mark the whole result as an error, since failed requests are
  // still counted in the rates.
  if (failures.load()) state.SkipWithError(fmt::format("{} requests failed", failures.load()).c_str());
}
// The work happens in threads other than the one that runs the loop, so real time is reported.
BENCHMARK(BM_HealthOverLanHttpsAgainstPlain)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
