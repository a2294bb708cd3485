// Workbench planning at 500 staff on one weekly plan: one publish of a whole month for everyone
// (15,500 edits, rolled back after each run), the labour-law check of 50 people over a month with
// drafts counted, and the whole first grid page (50 people × 31 days) that runs it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_compliance.h"
#include "attendance/workbench/workbench_grid.h"
#include "attendance/workbench/workbench_publish.h"
#include "attendance/workbench/workbench_records.h"
#include "bench_db.h"
#include "bench_workbench.h"

namespace {

constexpr int kStaff = 500;

// Filled on the first call and shared by the three benchmarks. The static folder lives until the
// process ends, so the returned reference stays valid.
const std::string& database() {
  static const bench_db::Folder folder = bench_db::filled("workbench_publish", [](db::Db& db) {
    bench_db::must(db.exec("BEGIN"));
    // The plan gets id 1 explicitly, because the assignments below refer to it by that number.
    bench_db::must(db.run("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) "
                          "VALUES(1,0,'plan','標準',?1,1)",
                          bench_workbench::standard_plan_payload()));
    // The recursive query counts from 1 to 500. Users come first, then their identities, then the
    // assignments, which take the person id from person_identity and not the user number.
    bench_db::must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name) SELECT i,'人員'||i FROM n; "
        "INSERT INTO person_identity(user_no) SELECT user_no FROM users; "
        "INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
        "SELECT id,1,'2024-01-01',1 FROM person_identity",
        kStaff)));
    // A correction and a draft per person, so every source of a day is read.
    bench_db::must(db.exec("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                           "SELECT id,'2024-03-06','{\"day_type\":\"rest\",\"shifts\":[],\"note\":\"\"}','r',1 "
                           "FROM person_identity"));
    // The drafts fall on 13 March and the corrections on 6 March, so neither covers the other and
    // both kinds of row are met in the month.
    bench_db::must(db.exec("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) "
                           "SELECT id,'2024-03-13','{\"day_type\":\"rest\",\"shifts\":[],\"note\":\"\"}',1 "
                           "FROM person_identity"));
    bench_db::must(db.exec("COMMIT"));
  });
  return folder.path;
}

void BM_PublishWholeMonthForEveryone(benchmark::State& state) {
  db::Db db = bench_db::open(database());
  // Built once outside the timed loop: 500 people with 31 days give 15,500 edits. They are for
  // May, apart from the March rows of the other two benchmarks.
  attendance::Batch batch;
  batch.reason = "調整班表";
  for (std::uint32_t user = 1; user <= kStaff; ++user)
    for (int day = 1; day <= 31; ++day)
      batch.edits.push_back({user, fmt::format("2024-05-{:02}", day), attendance::Arrangement{"work", {bench_workbench::kDayShift}, ""}});
  for (auto _ : state) {
    auto tx = db::Tx::immediate(db);  // rolled back at the end of the run
    // Read inside the transaction of this run, so the batch carries the revision that the save
    // finds. The rollback brings the old state back for the next run.
    batch.revision = *attendance::read_workbench_revision(db);
    auto saved = attendance::save_workbench_batch(db, batch, 1, true);
    if (!saved) {
      state.SkipWithError(saved.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_PublishWholeMonthForEveryone)->Unit(benchmark::kMillisecond);

void BM_ComplianceOfOneGridPage(benchmark::State& state) {
  db::Db db = bench_db::open(database());
  // Read once before the loop, so the time measured is that of the checks without the loading of
  // the settings.
  auto settings = attendance::compliance_settings(db);
  const auto first = *base::parse_iso_date("2024-03-01");
  const auto last = *base::parse_iso_date("2024-03-31");
  for (auto _ : state) {
    for (std::uint32_t user = 1; user <= 50; ++user) {
      // The same user number is passed twice, so a call covers one person and a run makes 50
      // calls.
      auto w = attendance::check_schedule_compliance(db, *settings, user, user, first, last, true);
      if (!w) {
        state.SkipWithError(w.error().text.c_str());
        return;
      }
      benchmark::DoNotOptimize(w);
    }
  }
}
BENCHMARK(BM_ComplianceOfOneGridPage)->Unit(benchmark::kMillisecond);

void BM_GridPageOfFiftyPeopleOverAMonth(benchmark::State& state) {
  db::Db db = bench_db::open(database());
  // Covers the 31 days from 1 March, the month that holds the corrections and the drafts.
  const attendance::GridQuery query{attendance::parse_ymd("2024-03-01"), 31, "", "", 1};
  for (auto _ : state) {
    auto grid = attendance::workbench_grid(db, query);
    if (!grid) {
      state.SkipWithError(grid.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(grid);
  }
}
BENCHMARK(BM_GridPageOfFiftyPeopleOverAMonth)->Unit(benchmark::kMillisecond);

}  // namespace
