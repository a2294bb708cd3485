// The other doors of the server while strangers hold them: the remote port behind the tunnel,
// the LAN HTTPS port and the branch hosts' door on the remote port. Each attack keeps its
// connections in a child process (whose descriptors are its own), opening each again as soon as
// the server closes it, and times the clients a person would be using meanwhile, each request on
// a connection of its own, answered "200 OK" whole within 2 s to count:
//
//   BM_SlowHeadsThroughTheTunnel: 200 connections to the remote port sending the head of
//     GET /api/health with its Host and then a byte a second. `answered` and `signed_in_answered`
//     of the local console (the page and GET /api/auth/me, 30 each 100 ms apart);
//     `remote_answered` of 30 whole requests through the tunnel meanwhile.
//   BM_TlsDribblers…: 1,100 connections to the LAN HTTPS port under a soft limit of 1,024
//     descriptors, or 3,000 without it, dribbling a TLS record a byte a second. `lan_answered` of
//     15 HTTPS requests (a full handshake each) 200 ms apart; the server's `threads` and
//     `rss_growth_mb` while the attack holds.
//   BM_SlowBranchHeads…: 1,100 connections under 1,024 descriptors, or 5,000 without a limit,
//     sending the head of a branch link a byte every 3 s. `branch_answered` of 15 link requests
//     with a wrong token (401 within 2 s counts), `remote_answered`, `threads`, `rss_growth_mb`.
//   BM_WrongPairingCodes: 3,000 wrong pairing codes from 30 client addresses, 30 at once.
//     `audit_rows` written, `wal_growth_mb`, `seconds`.
//
// The targets: every `answered` counter at its whole count; threads and memory that do not grow
// with the crowd. The waiting rooms of the server are sized once, by the descriptor limit when
// they are first used, so the runs under the usual limit go apart from the others:
//
//   build/release/slow_tunnel_lan_bench --benchmark_filter=UsualDescriptorLimit
//   build/release/slow_tunnel_lan_bench --benchmark_filter=-UsualDescriptorLimit
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "branch/branch_register.h"
#include "cloud/remote_access.h"
#include "db/settings.h"
#include "lan/lan_https.h"
#include "lan/lan_supervisor.h"
#include "schema/open.h"
#include "server/lan_listener.h"
#include "server/tunnel_port.h"
#include "support/slow_clients.h"
#include "workers/workers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kTunnelHost = "site.example.net";
constexpr const char* kNormalClient = "127.0.0.250";
constexpr const char* kSignedInClient = "127.0.0.251";
constexpr const char* kLanClient = "127.0.0.252";
// Every connection of the remote port comes from the tunnel connector on this machine.
constexpr const char* kConnector = "127.0.0.1";

// The served site: the local console, the remote port with the remote console and the branch
// door switched on, and the LAN HTTPS port; one signed-in reader.
struct Site {
  bench_server::Served served;
  std::uint16_t tunnel_port = 0;
  std::uint16_t lan_port = 0;
  std::string reader;  // Cookie line
};

// A field of /proc/self/status ("Threads", "VmRSS" in kB), read through a descriptor opened
// before any attack: under the descriptor limit the attack may leave none to open it with.
double status_field(std::string_view name) {
  static const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  char buf[8192];
  const ssize_t n = fd < 0 ? -1 : pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return -1;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const std::size_t at = text.find(std::string(name) + ":");
  if (at == std::string_view::npos) return -1;
  return std::atof(std::string(text.substr(at + name.size() + 1, 32)).c_str());
}
double thread_count() { return status_field("Threads"); }
double resident_mb() { return status_field("VmRSS") / 1024; }

// `<what>_answered` and `<what>_slowest_s` of a series of timed requests.
void count_answers(benchmark::State& state, const std::string& what, const testing_support::TimedAnswers& a) {
  state.counters[what + "_answered"] = a.answered;
  state.counters[what + "_slowest_s"] = a.slowest;
}

// What the server holds while an attack does: its threads, and its memory grown since `rss_before`.
void count_holdings(benchmark::State& state, double rss_before) {
  state.counters["threads"] = thread_count();
  state.counters["rss_growth_mb"] = resident_mb() - rss_before;
}

Site& site() {
  (void)status_field("Threads");  // opens its descriptor now
  static Site* s = [] {
    auto* made = new Site;
    made->lan_port = bench_server::free_port();
    made->served = bench_server::serve_filled("slow_tunnel_lan", [&](db::Db& db) {
      const auth::SessionLogin login = bench_server::sign_in(db, "reader", "people");
      made->reader = "Cookie: " + bench_server::cookie_pair(login.cookie) + "\r\n";
      bench_server::check(db::upsert_app_setting(db, lan::kEnabledKey, "1").has_value(), "setting");
      bench_server::check(db::upsert_app_setting(db, lan::kPortKey, std::to_string(made->lan_port)).has_value(),
                          "setting");
    });
    const std::string db_path = made->served.folder.path;
    cloud::set_remote_host_name(kTunnelHost);
    cloud::remote_console_allowed().store(true);
    cloud::branch_link_allowed().store(true);
    auto l = server::find_port_listener_on(kHost, 0);
    bench_server::check(l.has_value(), "tunnel listener");
    made->tunnel_port = base::local_address(l->fd)->port;
    static std::atomic<bool> stop{false};
    std::thread([fd = l->fd, db_path] {
      workers::accept_tunnel_port(fd, stop, [db_path](int c) { server::serve_tunnel_connection(c, db_path); });
    }).detach();
    server::start_lan_https_listener(db_path);
    const auto until = Clock::now() + 30s;
    while (!lan::lan_listener_status().running && Clock::now() < until) std::this_thread::sleep_for(20ms);
    bench_server::check(lan::lan_listener_status().running, "LAN listener");
    return made;
  }();
  return *s;
}

// The soft limit of open descriptors lowered to the usual 1,024 while alive.
class UsualDescriptorLimit {
 public:
  UsualDescriptorLimit() {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit usual = old_;
    usual.rlim_cur = std::min<rlim_t>(1024, old_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &usual);
  }
  ~UsualDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};


std::vector<std::string> sources(std::size_t count, std::size_t first) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(testing_support::client_address(first + i));
  return out;
}

std::unique_ptr<testing_support::IdleCrowd> crowd(benchmark::State& state, const std::vector<std::string>& from,
                                                  std::size_t each, std::uint16_t port,
                                                  const testing_support::CrowdBytes& bytes) {
  auto c = std::make_unique<testing_support::IdleCrowd>(from, each, kHost, port, bytes);
  if (!c->opened(60s)) state.SkipWithError("the crowd's connections were not all opened");
  return c;
}

std::string tunnel_health() {
  return std::string("GET /api/health HTTP/1.1\r\nHost: ") + kTunnelHost + "\r\ncf-connecting-ip: 198.51.100.7\r\n\r\n";
}

// The local console's page signed out and GET /api/auth/me signed in, and the remote console.
void time_consoles(benchmark::State& state, bool remote) {
  Site& s = site();
  const std::string authority = fmt::format("{}:{}", kHost, s.served.port);
  const auto page = testing_support::timed_requests(kNormalClient, kHost, s.served.port,
                                                    "GET / HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", 30, 100ms, 2s);
  const auto me = testing_support::timed_requests(
      kSignedInClient, kHost, s.served.port, "GET /api/auth/me HTTP/1.1\r\nHost: " + authority + "\r\n" + s.reader + "\r\n",
      30, 100ms, 2s);
  state.counters["answered"] = page.answered;
  state.counters["signed_in_answered"] = me.answered;
  state.counters["slowest_s"] = std::max(page.slowest, me.slowest);
  if (remote) {
    const auto r = testing_support::timed_requests(kConnector, kHost, s.tunnel_port, tunnel_health(), 30, 100ms, 2s);
    count_answers(state, "remote", r);
  }
}

void BM_SlowHeadsThroughTheTunnel(benchmark::State& state) {
  Site& s = site();
  testing_support::CrowdBytes bytes;
  bytes.head = std::string("GET /api/health HTTP/1.1\r\nHost: ") + kTunnelHost + "\r\n";
  bytes.trickle = "X-Pad: " + std::string(4000, 'p') + "\r\n\r\n";
  for (auto _ : state) {
    auto c = crowd(state, {kConnector}, static_cast<std::size_t>(state.range(0)), s.tunnel_port, bytes);
    std::this_thread::sleep_for(2s);  // every head has begun to dribble
    time_consoles(state, true);
  }
}

SSL_CTX* client_context() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);  // a full handshake every time
    return c;
  }();
  return ctx;
}

// `count` HTTPS requests `spacing` apart from `source`: how many were answered "200 OK" within
// `limit` (handshake included), and the slowest.
testing_support::TimedAnswers timed_tls_requests(const std::string& source, std::uint16_t port, int count,
                                                 std::chrono::milliseconds spacing, std::chrono::milliseconds limit) {
  const std::string request = fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
  testing_support::TimedAnswers out;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    std::string raw;
    const int fd = testing_support::connect_from(source, kHost, port);
    if (fd >= 0) {
      timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(client_context());
      SSL_set_fd(ssl, fd);
      char buf[4096];
      if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0)
        for (int n; Clock::now() - start < limit && (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
          raw.append(buf, static_cast<std::size_t>(n));
      SSL_free(ssl);
      close(fd);
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    out.slowest = std::max(out.slowest, took);
    if (raw.starts_with("HTTP/1.1 200 OK\r\n") && took <= std::chrono::duration<double>(limit).count()) ++out.answered;
    std::this_thread::sleep_until(start + spacing);
  }
  return out;
}

testing_support::CrowdBytes tls_dribble() {
  testing_support::CrowdBytes bytes;
  // A handshake record announcing its largest size, whose bytes come one a second.
  bytes.trickle = std::string("\x16\x03\x01\x40\x00", 5) + std::string(16384, '\x01');
  return bytes;
}

void tls_dribblers(benchmark::State& state, std::size_t addresses, std::size_t each) {
  Site& s = site();
  for (auto _ : state) {
    const double rss_before = resident_mb();
    auto c = crowd(state, sources(addresses, 400), each, s.lan_port, tls_dribble());
    std::this_thread::sleep_for(3s);
    const auto lan = timed_tls_requests(kLanClient, s.lan_port, 15, 200ms, 2s);
    count_answers(state, "lan", lan);
    count_holdings(state, rss_before);
    time_consoles(state, false);
  }
}

void BM_TlsDribblersUnderTheUsualDescriptorLimit(benchmark::State& state) {
  UsualDescriptorLimit usual;
  tls_dribblers(state, 10, 110);
}

void BM_TlsDribblers(benchmark::State& state) { tls_dribblers(state, 30, 100); }

// `count` requests 200 ms apart from `source`, each on its own connection: how many got an
// answer that starts with `status` within 2 s, and the slowest.
testing_support::TimedAnswers timed_answers(const std::string& source, std::uint16_t port, const std::string& request,
                                            std::string_view status, int count) {
  testing_support::TimedAnswers out;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const int fd = testing_support::connect_from(source, kHost, port);
    std::string raw;
    if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      timeval tv{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[4096];
      for (ssize_t n; Clock::now() - start < 2s && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        raw.append(buf, static_cast<std::size_t>(n));
    }
    if (fd >= 0) close(fd);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    out.slowest = std::max(out.slowest, took);
    if (raw.starts_with(status) && took <= 2.0) ++out.answered;
    std::this_thread::sleep_until(start + 200ms);
  }
  return out;
}

void slow_branch_heads(benchmark::State& state, std::size_t each) {
  Site& s = site();
  testing_support::CrowdBytes bytes;
  bytes.head = "GET /branch/v1/link HTTP/1.1\r\n";
  bytes.trickle = std::string("Host: ") + kTunnelHost + "\r\nX-Pad: " + std::string(4000, 'p') + "\r\n\r\n";
  bytes.every = 3s;
  const std::string wrong_token = std::string("GET /branch/v1/link HTTP/1.1\r\nHost: ") + kTunnelHost +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer " +
                                  std::string(64, 'a') + "\r\n\r\n";
  for (auto _ : state) {
    const double rss_before = resident_mb();
    auto c = crowd(state, {kConnector}, each, s.tunnel_port, bytes);
    std::this_thread::sleep_for(3s);
    const auto branch = timed_answers(kConnector, s.tunnel_port, wrong_token, "HTTP/1.1 401 Unauthorized\r\n", 15);
    count_answers(state, "branch", branch);
    count_holdings(state, rss_before);
    time_consoles(state, true);
  }
}

void BM_SlowBranchHeadsUnderTheUsualDescriptorLimit(benchmark::State& state) {
  UsualDescriptorLimit usual;
  slow_branch_heads(state, 1100);
}

void BM_SlowBranchHeads(benchmark::State& state) { slow_branch_heads(state, 5000); }

std::uint64_t file_size(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

void BM_WrongPairingCodes(benchmark::State& state) {
  Site& s = site();
  const std::string db_path = s.served.folder.path;
  for (auto _ : state) {
    db::Db db = bench_db::open(db_path);
    const auto rows_before = db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='branch_pair'").value().value_or(0);
    const std::uint64_t wal_before = file_size(db_path + "-wal");
    const auto start = Clock::now();
    std::vector<std::thread> addresses;
    for (int a = 0; a < 30; ++a)
      addresses.emplace_back([&, a] {
        for (int i = 0; i < 100; ++i) {
          const std::string body = fmt::format("{{\"code\":\"WRNG-{:02d}{:02d}\"}}", a, i);
          (void)bench_server::round_trip(
              s.tunnel_port, fmt::format("POST /branch/v1/pair HTTP/1.1\r\nHost: {}\r\ncf-connecting-ip: 198.51.100.{}\r\n"
                                         "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                                         kTunnelHost, 10 + a, body.size(), body));
        }
      });
    for (auto& t : addresses) t.join();
    state.counters["seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
    const auto rows_after = db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='branch_pair'").value().value_or(0);
    state.counters["audit_rows"] = static_cast<double>(rows_after - rows_before);
    state.counters["wal_growth_mb"] =
        (static_cast<double>(file_size(db_path + "-wal")) - static_cast<double>(wal_before)) / (1 << 20);
  }
}

}  // namespace

BENCHMARK(BM_TlsDribblersUnderTheUsualDescriptorLimit)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SlowBranchHeadsUnderTheUsualDescriptorLimit)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SlowHeadsThroughTheTunnel)->Arg(200)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_TlsDribblers)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SlowBranchHeads)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WrongPairingCodes)->Unit(benchmark::kSecond)->Iterations(1);
