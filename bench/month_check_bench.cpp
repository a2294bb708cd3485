// GET /api/attendance/month-exceptions for March 2024 through the real server on loopback, signed
// in with `attendance`: 1,000 staff with four punches a day, once on the three weekly rosters and
// once planned in the workbench. The first answer after the server starts (first_ms), then the
// answer asked again with nothing changed, and the answer after one new punch of one person before
// each call (as event collection stores them through the day). peak_mb is the process's peak
// resident size from the server's start.
//
//   build/release/month_check_bench
//
// The filled files are kept in the benchmark cache (ORVI_BENCH_CACHE, else /tmp/orvi_bench_cache)
// as month_check_rosters-v1.sqlite and month_check_workbench-v1.sqlite, the databases of the
// page scripts (bench/month_check_pages.py).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "bench_rosters.h"
#include "bench_server.h"
#include "bench_workbench.h"

namespace {

constexpr int kStaff = 1000;
constexpr const char* kTarget = "/api/attendance/month-exceptions?month=2024-03";

// The kernel's high-water mark of this process's resident size, and its reset.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

struct Site {
  bench_db::Folder folder;
  std::uint16_t port = 0;
  std::string cookie;
  double first_ms = 0;
};

// The kept file served afresh, its first answer timed before anything else asks.
Site serve(bench_db::Folder folder) {
  Site s;
  s.folder = std::move(folder);
  {
    db::Db db = bench_db::open(s.folder.path);
    s.cookie = bench_server::cookie_pair(bench_server::sign_in(db, "clerk", "attendance").cookie);
  }
  reset_peak();
  s.port = bench_server::serve(s.folder.path);
  bench_server::check(s.port != 0, "no listener");
  const auto started = std::chrono::steady_clock::now();
  const auto answer = bench_server::round_trip(s.port, bench_server::get(s.port, kTarget, s.cookie));
  bench_server::check(answer.status() == "HTTP/1.1 200 OK", "first answer");
  s.first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return s;
}

Site& rosters() {
  static Site s = serve(bench_db::cached("month_check_rosters", "v1", [](db::Db& db) {
    bench_db::must(db.exec("BEGIN"));
    bench_rosters::seed_rostered_staff(db, kStaff);
    bench_db::must(db.exec("COMMIT"));
  }));
  return s;
}

Site& workbench() {
  static Site s = serve(bench_db::cached("month_check_workbench", "v1", [](db::Db& db) {
    bench_workbench::fill_planned_march(db, kStaff);
  }));
  return s;
}

void asked_again(benchmark::State& state, Site& s) {
  state.counters["first_ms"] = s.first_ms;
  bench_server::each_ok(state, s.port, bench_server::get(s.port, kTarget, s.cookie));
  state.counters["peak_mb"] = peak_mb();
}

// Before each call one person gets a punch never stored before, at a minute of the month's last
// day; that person's days are evaluated again, everybody else's are as they were.
void after_a_punch(benchmark::State& state, Site& s) {
  db::Db db = bench_db::open(s.folder.path);
  const std::string request = bench_server::get(s.port, kTarget, s.cookie);
  static int next = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int n = next++;
    bench_db::must(db.run("INSERT INTO punches(user_no,date,time,source) VALUES(?1,'2024-03-31',?2,'')",
                          1 + n % kStaff, fmt::format("{:02}:{:02}", 19 + n / 60 % 4, n % 60)));
    state.ResumeTiming();
    const auto answer = bench_server::round_trip(s.port, request);
    if (answer.status() != "HTTP/1.1 200 OK") {
      state.SkipWithError(("answer: " + answer.status()).c_str());
      break;
    }
    bytes = answer.raw.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_mb"] = peak_mb();
}

void BM_MonthCheckRosters(benchmark::State& state) { asked_again(state, rosters()); }
void BM_MonthCheckRostersAfterAPunch(benchmark::State& state) { after_a_punch(state, rosters()); }
void BM_MonthCheckWorkbench(benchmark::State& state) { asked_again(state, workbench()); }
void BM_MonthCheckWorkbenchAfterAPunch(benchmark::State& state) { after_a_punch(state, workbench()); }
BENCHMARK(BM_MonthCheckRosters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthCheckRostersAfterAPunch)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MonthCheckWorkbench)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthCheckWorkbenchAfterAPunch)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
