// GET /api/attendance/month-matrix for March 2024 through the real server on loopback, signed in
// with `attendance`: 500 rostered staff with four punches a day, the first and the last page of
// 100 people (the range engine runs once for each of the 31 days). And the month page at 1,000
// staff (124,000 punches in the month): the report (GET /api/attendance/month) and the grid's
// first and last page, each the first time after the server starts (first_ms) and after.
//
//   build/release/month_grid_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "bench_rosters.h"
#include "bench_server.h"

namespace {

struct Grid {
  std::uint16_t port = 0;
  std::string cookie;
};

const Grid& grid() {
  static const Grid served = [] {
    Grid s;
    const bench_server::Served filled = bench_server::serve_filled("month_grid", [&](db::Db& db) {
      bench_db::must(db.exec("BEGIN"));
      bench_rosters::seed_rostered_staff(db, 500);
      bench_db::must(db.exec("COMMIT"));
      s.cookie = bench_server::cookie_pair(bench_server::sign_in(db, "clerk", "attendance").cookie);
    });
    s.port = filled.port;
    return s;
  }();
  return served;
}

void run(benchmark::State& state, const char* target) {
  const Grid& s = grid();
  bench_server::each_ok(state, s.port, bench_server::get(s.port, target, s.cookie));
}

void BM_MonthGridFirstPage(benchmark::State& state) { run(state, "/api/attendance/month-matrix?month=2024-03"); }
void BM_MonthGridLastPage(benchmark::State& state) { run(state, "/api/attendance/month-matrix?month=2024-03&page=5"); }
BENCHMARK(BM_MonthGridFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthGridLastPage)->Unit(benchmark::kMillisecond);

const Grid& large() {
  static const Grid served = [] {
    Grid s;
    const bench_server::Served filled = bench_server::serve_filled("month_page_1000", [&](db::Db& db) {
      bench_db::must(db.exec("BEGIN"));
      bench_rosters::seed_rostered_staff(db, 1000);
      bench_db::must(db.exec("COMMIT"));
      s.cookie = bench_server::cookie_pair(bench_server::sign_in(db, "clerk", "attendance").cookie);
    });
    s.port = filled.port;
    return s;
  }();
  return served;
}

// The first answer of the process is timed once (first_ms), then the loop.
void run_large(benchmark::State& state, const char* target) {
  const Grid& s = large();
  const std::string request = bench_server::get(s.port, target, s.cookie);
  static std::map<std::string, double> first;
  if (!first.contains(target)) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = bench_server::round_trip(s.port, request);
    bench_server::check(answer.status() == "HTTP/1.1 200 OK", "first answer");
    first[target] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
  state.counters["first_ms"] = first[target];
  bench_server::each_ok(state, s.port, request);
}

// As the month page asks: the report first, then the grid of the same page.
void BM_MonthReport1000Staff(benchmark::State& state) { run_large(state, "/api/attendance/month?month=2024-03"); }
void BM_MonthGrid1000StaffFirstPage(benchmark::State& state) {
  run_large(state, "/api/attendance/month-matrix?month=2024-03");
}
void BM_MonthGrid1000StaffLastPage(benchmark::State& state) {
  run_large(state, "/api/attendance/month-matrix?month=2024-03&page=10");
}
BENCHMARK(BM_MonthReport1000Staff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthGrid1000StaffFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthGrid1000StaffLastPage)->Unit(benchmark::kMillisecond);

}  // namespace
