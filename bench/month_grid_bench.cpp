// GET /api/attendance/month-matrix for March 2024 through the real server on loopback, signed in
// with `attendance`: 500 rostered staff with four punches a day, the first and the last page of
// 100 people (the range engine runs once for each of the 31 days). And the month page at 1,000
// staff (124,000 punches in the month): the report (GET /api/attendance/month) and the grid's
// first and last page, each the first time after the server starts (first_ms) and after. And the
// grid of a whole workforce: 65,535 staff on the rosters, the first 1,000 with their punches and
// 200 former employees with punches from the 15th: the first page the first time (first_ms),
// then the first, a middle and the last page, with the process's peak resident size from the
// server's start (peak_mb).
//
//   build/release/month_grid_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "bench_memory.h"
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

// The time of the first answer to `request` (the first on its server, once per target), kept
// for every later run of the same benchmark.
double first_answer_ms(std::uint16_t port, const std::string& target, const std::string& request) {
  static std::map<std::pair<std::uint16_t, std::string>, double> first;
  const auto key = std::pair{port, target};
  if (!first.contains(key)) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = bench_server::round_trip(port, request);
    bench_server::check(answer.status() == "HTTP/1.1 200 OK", "first answer");
    first[key] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
  return first[key];
}

// The first answer of the process is timed once (first_ms), then the loop.
void run_large(benchmark::State& state, const char* target) {
  const Grid& s = large();
  const std::string request = bench_server::get(s.port, target, s.cookie);
  state.counters["first_ms"] = first_answer_ms(s.port, target, request);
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

constexpr int kWorkforce = 65535;

const Grid& workforce() {
  static const Grid served = [] {
    Grid s;
    const bench_db::Folder folder = bench_db::cached("month_grid_65535", "v1", [](db::Db& db) {
      bench_db::must(db.exec("BEGIN"));
      bench_rosters::seed_rostered_staff(db, 1000);
      bench_db::must(db.exec(fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 1001 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
          "INSERT INTO users(user_no,name) SELECT i,'人員'||i FROM n; "
          "INSERT INTO person_identity(user_no) SELECT user_no FROM users WHERE user_no>1000; "
          "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) SELECT id,1+(user_no%3),'2024-01-01' "
          "FROM person_identity WHERE user_no>1000 AND user_no<={0}-200; "
          "UPDATE users SET employment_status='inactive' WHERE user_no>{0}-200; "
          "WITH RECURSIVE d(x) AS (SELECT '2024-03-15' UNION ALL SELECT date(x,'+1 day') FROM d WHERE x<'2024-03-31') "
          "INSERT INTO punches(user_no,date,time,source) SELECT u.user_no,d.x,'08:57','' FROM users u, d "
          "WHERE u.user_no>{0}-200",
          kWorkforce)));
      bench_db::must(db.exec("COMMIT"));
      bench_db::must(db.exec("ANALYZE"));
    });
    {
      db::Db db = bench_db::open(folder.path);
      s.cookie = bench_server::cookie_pair(bench_server::sign_in(db, "clerk", "attendance").cookie);
    }
    bench_memory::reset_peak();
    s.port = bench_server::serve(folder.path);
    bench_server::check(s.port != 0, "no listener");
    return s;
  }();
  return served;
}

// The first page is the first answer of its server: first_ms is the same on every line.
void run_workforce(benchmark::State& state, const char* target) {
  const Grid& s = workforce();
  const char* first_target = "/api/attendance/month-matrix?month=2024-03";
  state.counters["first_ms"] = first_answer_ms(s.port, first_target, bench_server::get(s.port, first_target, s.cookie));
  bench_server::each_ok(state, s.port, bench_server::get(s.port, target, s.cookie));
  state.counters["peak_mb"] = bench_memory::peak_mb();
}

void BM_MonthGridWorkforceFirstPage(benchmark::State& state) {
  run_workforce(state, "/api/attendance/month-matrix?month=2024-03");
}
void BM_MonthGridWorkforceMiddlePage(benchmark::State& state) {
  run_workforce(state, "/api/attendance/month-matrix?month=2024-03&page=300");
}
void BM_MonthGridWorkforceLastPage(benchmark::State& state) {
  run_workforce(state, "/api/attendance/month-matrix?month=2024-03&page=656");
}
BENCHMARK(BM_MonthGridWorkforceFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthGridWorkforceMiddlePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthGridWorkforceLastPage)->Unit(benchmark::kMillisecond);

}  // namespace
