// The day board of 1,000 staff on three rosters, each with four punches a day through March
// 2024: one past date as the day view serves it, and the 31 dates of the month one after the
// other, as the month grid and the month close run them (each date on the same connection).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "attendance/day/day_board.h"
#include "bench_db.h"
#include "bench_rosters.h"

namespace {

constexpr int kStaff = 1000;

using bench_db::must;

const std::string& database() {
  static const std::string path = bench_db::filled("day_board", [](db::Db& db) {
    must(db.exec("BEGIN"));
    bench_rosters::seed_rostered_staff(db, kStaff);
    must(db.exec(
        "INSERT INTO attendance_person_calendar(user_no,date,kind) SELECT user_no,'2024-03-15','rest' FROM users "
        "WHERE user_no%50=0; "
        "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by) "
        "SELECT user_no,'2024-03-11','2024-03-12','annual','r','approved',1 FROM users WHERE user_no%40=0"));
    must(db.exec("COMMIT"));
  }).path;
  return path;
}

void BM_DayBoardOneDate(benchmark::State& state) {
  db::Db db = bench_db::open(database());
  for (auto _ : state) {
    auto board = attendance::evaluate_attendance_days(db, "2024-03-14", "", "all", 1);
    if (!board) {
      state.SkipWithError(board.error().text.c_str());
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
        state.SkipWithError(board.error().text.c_str());
        return;
      }
      benchmark::DoNotOptimize(board);
    }
  }
}
BENCHMARK(BM_DayBoardWholeMonth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
