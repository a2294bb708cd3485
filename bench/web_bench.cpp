// Throughput and latency of the console server under 64 concurrent clients on loopback, one
// request per connection (a signed-out GET /, answered with the login page), side by side with
// Debian's nginx serving the same bytes as a static file (when /usr/sbin/nginx is installed; it is started here on a loopback port from a
// temporary configuration and stopped at the end).
//
//   build/release/web_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/net_address.h"
#include "bench_db.h"
#include "bench_server.h"
#include "console/once_pages.h"
#include "server/local_http.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr int kRequestsPerRound = 4000;
constexpr const char* kNginx = "/usr/sbin/nginx";

// What one server achieved, written by measure and compared by main at the end. `ran` stays false
// when a filter skips the benchmark, which keeps zeros out of the printed ratio.
struct Figures {
  double requests_per_second = 0;
  double median_us = 0;
  double p99_us = 0;
  double max_us = 0;
  bool ran = false;
};

// Why requests failed: no connection, the server's "busy" answer (all 64 connection slots in use
// as closed connections are still being released), or any other answer shorter than the page.
struct Failures {
  std::atomic<int> refused{0};
  std::atomic<int> busy{0};
  std::atomic<int> short_answer{0};
  // Busy answers are the admission limit at work, not failures of the server.
  int total() const { return refused.load() + short_answer.load(); }
};
Figures ours, nginx;
std::uint16_t our_port = 0, nginx_port = 0;

// One request on a new connection, read to the server's close; false on any failure, which is
// counted by its kind.
bool one_request(std::uint16_t port, const std::string& request, std::size_t expect_at_least, Failures& failures) {
  const int fd = bench_server::connect_loopback(port);
  if (fd < 0) {
    ++failures.refused;
    return false;
  }
  // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error;
  // without it SIGPIPE would end the whole benchmark.
  bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::size_t got = 0;
  std::string status;
  char buf[65536];
  while (ok) {
    // Zero is the server's close and ends the answer; an error ends the loop in the same way, and
    // the byte count below then decides.
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // "HTTP/1.1 503" is 12 characters long. The first bytes may arrive in several pieces, so the
    // text is filled up across reads.
    if (status.size() < 12) status.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), 12 - status.size()));
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // `got` counts the headers too while the expected size is that of the page alone, so a complete
  // answer is above the limit.
  if (ok && got >= expect_at_least) return true;
  if (status == "HTTP/1.1 503") ++failures.busy;
  else ++failures.short_answer;
  return false;
}

// `total` requests from kClients threads; latencies in microseconds are appended.
void run_round(std::uint16_t port, const std::string& path, int total, std::vector<double>& latencies,
               Failures& failures) {
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  // The one size serves for both servers, because nginx is given the same page as its file.
  const std::size_t body = console::login_page().size();
  std::atomic<int> next{0};
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&] {
      std::vector<double> mine;
      // The threads share one counter, so a fast thread takes more requests than a slow one. With
      // a total of 4000 the values 0 to 3999 become requests, and the 64 threads stop on 4000 to
      // 4063.
      while (next.fetch_add(1) < total) {
        const auto start = Clock::now();
        (void)one_request(port, request, body, failures);
        // A failed or busy request is timed as well, so its latency is part of the median and the
        // p99.
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      // Each thread collects into its own vector and takes the lock once, when its requests are
      // done, so the lock does not disturb the timed requests.
      std::lock_guard lk(m);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  // The threads hold references to the locals above, so they must all have ended before the
  // function returns.
  for (auto& t : threads) t.join();
}

void measure(benchmark::State& state, std::uint16_t port, const std::string& path, Figures& out) {
  std::vector<double> latencies;
  Failures warm_up, failures;
  // The 500 warm-up requests have their own failure counts, which are not reported, and their
  // latencies are thrown away.
  run_round(port, path, 500, latencies, warm_up);
  latencies.clear();
  std::int64_t requests = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    run_round(port, path, kRequestsPerRound, latencies, failures);
    requests += kRequestsPerRound;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Sorting makes the figures below plain index lookups. Three rounds of 4000 give 12,000
  // latencies: the median is at index 6000, the p99 at index 11,880 and the maximum at the end.
  std::sort(latencies.begin(), latencies.end());
  const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  const double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["failures"] = failures.total();
  // Reported beside the failures, because total() leaves busy answers out and they do not make the
  // run an error.
  state.counters["busy"] = failures.busy.load();
  if (failures.total()) {
    const std::string why = fmt::format("{} requests failed: {} without a connection, {} with a short answer",
                                        failures.total(), failures.refused.load(), failures.short_answer.load());
    state.SkipWithError(why.c_str());
  }
  out.median_us = median;
  out.p99_us = p99;
  out.max_us = latencies.empty() ? 0 : latencies.back();
  out.requests_per_second = seconds > 0 ? static_cast<double>(requests) / seconds : 0;
  out.ran = true;
}

void BM_OrviGetLoginPage(benchmark::State& state) {
  measure(state, our_port, "/", ours);
}

void BM_NginxStaticSameBytes(benchmark::State& state) {
  measure(state, nginx_port, "/index.html", nginx);
}

// The kernel picks a free port for a listener that is closed again at once; the number then goes
// into the nginx configuration. 0 means that no listener could be opened.
std::uint16_t free_loopback_port() {
  auto l = server::find_port_listener_on("127.0.0.1", 0);
  if (!l) return 0;
  const std::uint16_t port = base::local_address(l->fd)->port;
  close(l->fd);
  return port;
}

// Returns the process id once nginx accepts connections, or -1 when it cannot be executed or does
// not answer in time. It also sets nginx_port, which the benchmark reads.
pid_t start_nginx(const std::filesystem::path& dir) {
  if (access(kNginx, X_OK) != 0) return -1;
  std::filesystem::create_directories(dir / "html");
  std::filesystem::create_directories(dir / "logs");
  std::ofstream(dir / "html" / "index.html", std::ios::binary) << console::login_page();
  nginx_port = free_loopback_port();
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before nginx is started. Doubled braces are literal braces to fmt.
  std::ofstream(dir / "nginx.conf") << fmt::format(
      "worker_processes auto;\n"
      "error_log {0}/logs/error.log;\n"
      "pid {0}/nginx.pid;\n"
      "events {{ worker_connections 1024; }}\n"
      "http {{\n"
      "  access_log off;\n"
      "  client_body_temp_path {0}/tmp_body; proxy_temp_path {0}/tmp_proxy; fastcgi_temp_path {0}/tmp_fcgi;\n"
      "  uwsgi_temp_path {0}/tmp_uwsgi; scgi_temp_path {0}/tmp_scgi;\n"
      "  keepalive_timeout 0;\n"
      "  server {{ listen 127.0.0.1:{1}; root {0}/html; default_type text/html; }}\n"
      "}}\n",
      dir.string(), nginx_port);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string conf = (dir / "nginx.conf").string();
    const std::string prefix = dir.string() + "/";
    // With "daemon off;" nginx stays in the foreground, so the forked process id is the one that
    // can be signalled and waited for later.
    execl(kNginx, kNginx, "-p", prefix.c_str(), "-c", conf.c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers and flushing
    // the buffers copied from the parent.
    _exit(127);
  }
  // Up to 200 attempts with pauses of 10 ms, so about two seconds, until the port takes a
  // connection.
  for (int i = 0; i < 200; ++i) {
    const int fd = bench_server::connect_loopback(nginx_port);
    if (fd >= 0) {
      close(fd);
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An nginx that never answered is stopped and waited for, so no process is left behind when -1
  // is returned.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Opened once, empty, so the schema is in place before the first request.
  const auto folder = bench_db::filled("web", [](db::Db&) {});
  const auto& dir = folder.dir;
  // Starts before nginx and stays up for the whole run; without a port there is nothing to measure
  // and the program ends.
  our_port = bench_server::serve(folder.path);
  if (!our_port) return 1;

  const pid_t nginx_pid = start_nginx(dir);
  benchmark::RegisterBenchmark("GET / signed out (orvi console server, login page)", BM_OrviGetLoginPage)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  if (nginx_pid > 0)
    benchmark::RegisterBenchmark("GET /index.html (nginx, same bytes)", BM_NginxStaticSameBytes)
        ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  else
    fmt::print("nginx is not installed; only the console server is measured\n");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (nginx_pid > 0) {
    kill(nginx_pid, SIGTERM);
    waitpid(nginx_pid, nullptr, 0);
  }
  // The comparison needs figures from both sides; a filter or an nginx that did not start leaves
  // one side without them.
  if (ours.ran && nginx.ran && nginx.requests_per_second > 0)
    fmt::print("page {} bytes, {} clients: orvi {:.0f} req/s, median {:.0f} us (p99 {:.0f}, max {:.0f}); nginx {:.0f} req/s, "
               "median {:.0f} us (p99 {:.0f}, max {:.0f}); throughput ratio orvi/nginx {:.2f}, median latency ratio {:.2f}\n",
               console::login_page().size(), kClients, ours.requests_per_second, ours.median_us, ours.p99_us, ours.max_us,
               nginx.requests_per_second, nginx.median_us, nginx.p99_us, nginx.max_us,
               ours.requests_per_second / nginx.requests_per_second,
               nginx.median_us > 0 ? ours.median_us / nginx.median_us : 0.0);
  return 0;
}
