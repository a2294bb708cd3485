// GET /api/attendance/month-matrix for March 2024 through the real server on loopback, signed in
// with `attendance`: 500 rostered staff with four punches a day, the first and the last page of
// 100 people (the range engine runs once for each of the 31 days).
//
//   build/release/month_grid_bench
#include <benchmark/benchmark.h>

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

}  // namespace
