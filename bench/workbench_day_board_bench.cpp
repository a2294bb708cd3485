// The day board of 1,000 staff planned in the workbench (one weekly plan, a day shift with a
// lunch break, weekends off), each with four punches a day through March 2024: the 31 dates of
// the month one after the other, as the month grid runs them. BM_DayBoardWholeMonth in
// day_board_bench.cpp is the same month on weekly rosters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/day/day_board.h"
#include "attendance/workbench/workbench_records.h"
#include "bench_db.h"
#include "bench_workbench.h"

namespace {

constexpr int kStaff = 1000;

const std::string& database() {
  static const bench_db::Folder folder =
      bench_db::filled("workbench_day_board", [](db::Db& db) { bench_workbench::fill_planned_march(db, kStaff); });
  return folder.path;
}

void BM_WorkbenchDayBoardWholeMonth(benchmark::State& state) {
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
BENCHMARK(BM_WorkbenchDayBoardWholeMonth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
