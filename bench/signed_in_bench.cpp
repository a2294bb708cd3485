// Requests of a signed-in console user through the real server on loopback: the people page
// over 10,000 people and a small POST (a view preference), 8 clients, one request per
// connection, on a database with 1,000,000 access events. Prints requests per second and the
// median and 99th-percentile latency of each.
//
//   build/release/signed_in_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_db.h"
#include "bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kRequests = 2000;
constexpr int kPeople = 10000;
constexpr int kEvents = 1000000;
constexpr const char* kPassword = "bench-password-1";

std::uint16_t port = 0;

void fill(db::Db& db) {
  const char* surnames[] = {"陳", "林", "黃", "張", "李", "王", "吳", "劉", "蔡", "楊"};
  const char* given[] = {"志明", "春嬌", "家豪", "淑芬", "冠宇", "怡君", "建宏", "雅婷"};
  bench_db::must(db.exec("BEGIN"));
  for (int u = 1; u <= kPeople; ++u) {
    bench_db::must(db.run("INSERT INTO users(user_no,name,emp_id,card_tag,card_display) VALUES(?1,?2,?3,?4,?5)", u,
                          fmt::format("{}{}", surnames[u % 10], given[u % 8]), fmt::format("E{:05}", u), 100000 + u,
                          fmt::format("1:{:05}", u)));
    bench_db::must(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u));
  }
  bench_db::must(db.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{}) "
      "INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,"
      "source_device) SELECT 1,datetime(1700000000+i*60,'unixepoch'),11,'正常刷卡',1+i%{},100000+i%{},"
      "'1:00001','127.0.0.1:4001@1' FROM n",
      kEvents, kPeople, kPeople)));
  bench_db::must(db.exec("COMMIT"));
}

struct Figures {
  double per_second = 0;
  double median_ms = 0;
  double p99_ms = 0;
  int refused = 0;     // no connection
  int wrong = 0;       // connected, but not the expected answer
  std::string first_wrong;  // the status line of the first of them
};

Figures measure(const std::string& request, const std::string& expect_status) {
  std::atomic<int> next{0}, refused{0}, wrong{0};
  std::string first_wrong;
  std::mutex m;
  std::vector<double> latencies;
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < kClients; ++t)
    threads.emplace_back([&] {
      std::vector<double> mine;
      while (next.fetch_add(1) < kRequests) {
        const auto t0 = Clock::now();
        const bench_server::Answer a = bench_server::round_trip(port, request);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!a.connected) ++refused;
        else if (a.status() != expect_status && wrong.fetch_add(1) == 0) {
          std::lock_guard lk(m);
          first_wrong = a.status() + " " + a.raw.substr(a.raw.rfind("\r\n\r\n") + 4);
        }
      }
      std::lock_guard lk(m);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  Figures f;
  f.per_second = kRequests / seconds;
  f.median_ms = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  f.p99_ms = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  f.refused = refused.load();
  f.wrong = wrong.load();
  f.first_wrong = first_wrong;
  return f;
}

void report(const char* what, const Figures& f) {
  fmt::print("{}: {:.0f} req/s, median {:.2f} ms, p99 {:.2f} ms", what, f.per_second, f.median_ms, f.p99_ms);
  if (f.refused || f.wrong) fmt::print(" ({} without a connection, {} with another answer)", f.refused, f.wrong);
  if (f.wrong) fmt::print(" (first other answer: {})", f.first_wrong);
  fmt::print("\n");
}

}  // namespace

int main() {
  port = bench_server::serve_filled("signed_in", fill).port;

  // Sign in as the first administrator, then read the CSRF value of the session.
  const auto admin = bench_server::set_up_admin(port, kPassword);
  if (!admin) {
    fmt::print(stderr, "sign-in failed: {}\n", admin.error());
    return 1;
  }

  const std::string page = bench_server::get(port, "/api/users/page?page=1&per_page=50", admin->cookie);
  const std::string save =
      bench_server::post(port, "/api/prefs/save", "application/x-www-form-urlencoded",
                         "key=people_columns&value=name,card", bench_server::session_headers(admin->cookie, admin->csrf));
  (void)measure(page, "HTTP/1.1 200 OK");  // warm-up
  const Figures read = measure(page, "HTTP/1.1 200 OK");
  const Figures write = measure(save, "HTTP/1.1 200 OK");
  fmt::print("{} people, {} access events, {} clients, {} requests each\n", kPeople, kEvents, kClients, kRequests);
  report("GET /api/users/page", read);
  report("POST /api/prefs/save", write);
  return read.refused || read.wrong || write.refused || write.wrong ? 1 : 0;
}
