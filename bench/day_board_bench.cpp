// The day board of 1,000 staff on three rosters, each with four punches a day through March
// 2024: one past date as the day view serves it, and the 31 dates of the month one after the
// other, as the month grid and the month close run them (each date on the same connection).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "attendance/day_board.h"
#include "bench_db.h"

namespace {

constexpr int kStaff = 1000;

using bench_db::must;

const std::string& database() {
  static const std::string path = bench_db::filled("day_board", [](db::Db& db) {
    must(db.exec("BEGIN"));
    must(db.exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,"
                 "break_end_minute,late_grace) VALUES(1,'日班',540,1080,720,780,5),(2,'早班',480,1020,720,780,5),"
                 "(3,'晚班',780,1320,1080,1110,0)"));
    must(db.exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'標準'),(2,'早班'),(3,'輪班')"));
    for (int d = 0; d < 7; ++d)
      must(db.run("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,?1,?2),(2,?1,?3),"
                  "(3,?1,3)",
                  d, d >= 1 && d <= 5 ? db::Value(1) : db::Value(), d >= 1 && d <= 6 ? db::Value(2) : db::Value()));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name) SELECT i,'人員'||i FROM n; "
        "INSERT INTO person_identity(user_no) SELECT user_no FROM users; "
        "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) SELECT id,1+(user_no%3),'2024-01-01' "
        "FROM person_identity; "
        "WITH RECURSIVE d(x) AS (SELECT '2024-03-01' UNION ALL SELECT date(x,'+1 day') FROM d WHERE x<'2024-03-31'), "
        "t(v) AS (VALUES('08:55'),('12:01'),('12:58'),('18:04')) "
        "INSERT INTO punches(user_no,date,time,source) SELECT u.user_no,d.x,t.v,'' FROM users u, d, t; "
        "INSERT INTO attendance_person_calendar(user_no,date,kind) SELECT user_no,'2024-03-15','rest' FROM users "
        "WHERE user_no%50=0; "
        "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by) "
        "SELECT user_no,'2024-03-11','2024-03-12','annual','r','approved',1 FROM users WHERE user_no%40=0",
        kStaff)));
    must(db.exec("COMMIT"));
  }).path;
  return path;
}

void BM_DayBoardOneDate(benchmark::State& state) {
  db::Db db = bench_db::open(database());
  for (auto _ : state) {
    auto board = attendance::evaluate_attendance_days(db, "2024-03-14", "", "all", 1);
    if (!board) {
      state.SkipWithError(board.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_DayBoardOneDate)->Unit(benchmark::kMillisecond);

void BM_DayBoardWholeMonth(benchmark::State& state) {
  db::Db db = bench_db::open(database());
  for (auto _ : state) {
    for (int day = 1; day <= 31; ++day) {
      auto board = attendance::evaluate_attendance_range(db, fmt::format("2024-03-{:02}", day), "", "all", 1,
                                                         std::nullopt, true);
      if (!board) {
        state.SkipWithError(board.error().c_str());
        return;
      }
      benchmark::DoNotOptimize(board);
    }
  }
}
BENCHMARK(BM_DayBoardWholeMonth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
