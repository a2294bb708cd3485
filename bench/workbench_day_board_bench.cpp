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
  static const bench_db::Folder folder = bench_db::filled("workbench_day_board", [](db::Db& db) {
    bench_db::must(db.exec("BEGIN"));
    bench_db::must(db.run("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) "
                          "VALUES(1,0,'plan','標準',?1,1)",
                          bench_workbench::standard_plan_payload()));
    bench_db::must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name) SELECT i,'人員'||i FROM n; "
        "INSERT INTO person_identity(user_no) SELECT user_no FROM users; "
        "INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
        "SELECT id,1,'2024-01-01',1 FROM person_identity; "
        "WITH RECURSIVE d(x) AS (SELECT '2024-03-01' UNION ALL SELECT date(x,'+1 day') FROM d WHERE x<'2024-03-31'), "
        "t(v) AS (VALUES('08:55'),('12:01'),('12:58'),('18:04')) "
        "INSERT INTO punches(user_no,date,time,source) SELECT u.user_no,d.x,t.v,'' FROM users u, d, t",
        kStaff)));
    bench_db::must(db.exec("COMMIT"));
  });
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
