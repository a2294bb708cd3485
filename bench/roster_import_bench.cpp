// The roster workbook import at its limit: 500 staff on one weekly plan, a workbook of 15,500
// person-days (a month of 31 days for everyone) with a shift on weekdays and rest at weekends.
// The preview reads it inside a read transaction; the apply reads it again and saves every row as
// a draft inside a write transaction that is rolled back after each run. The peak resident size
// of the process is reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/workbench/roster_import.h"
#include "attendance/workbench/workbench_publish.h"
#include "attendance/workbench/workbench_records.h"
#include "bench_db.h"
#include "bench_workbench.h"
#include "xlsx/base64.h"
#include "xlsx/writer.h"

namespace {

constexpr int kStaff = 500;
constexpr int kDays = 31;
constexpr const char* kMonth = "2030-03";

const std::string& database() {
  static const bench_db::Folder folder = bench_db::filled("roster_import", [](db::Db& db) {
    bench_db::must(db.exec("BEGIN"));
    bench_db::must(db.run("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) "
                          "VALUES(1,1,'shift','日班',?1,1),(2,2,'plan','標準',?2,1)",
                          attendance::write_shift_payload(bench_workbench::kDayShift), bench_workbench::standard_plan_payload()));
    bench_db::must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name,emp_id) SELECT i,'人員'||i,printf('E%05d',i) FROM n; "
        "INSERT INTO person_identity(user_no) SELECT user_no FROM users; "
        "INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
        "SELECT id,2,'2024-01-01',1 FROM person_identity",
        kStaff)));
    // A correction and a draft per person, so every source of a day is read.
    bench_db::must(db.exec("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                           "SELECT id,'2030-03-06','{\"day_type\":\"rest\",\"shifts\":[],\"note\":\"\"}','r',1 "
                           "FROM person_identity"));
    bench_db::must(db.exec("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) "
                           "SELECT id,'2030-03-13','{\"day_type\":\"rest\",\"shifts\":[],\"note\":\"\"}',1 "
                           "FROM person_identity"));
    bench_db::must(db.exec("COMMIT"));
  });
  return folder.path;
}

const attendance::ImportInput& full_month() {
  static const attendance::ImportInput input = [] {
    xlsx::XlsxSheet sheet{.name = "排班"};
    sheet.rows.push_back({"員工編號", "姓名", "出勤日期", "安排", "班別1", "班別2", "班別3", "班別4", "備註"});
    for (int user = 1; user <= kStaff; ++user)
      for (int day = 1; day <= kDays; ++day) {
        const auto weekday = std::chrono::weekday{std::chrono::sys_days{std::chrono::year{2030} / 3 / day}};
        const bool weekend = weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
        sheet.rows.push_back({fmt::format("E{:05}", user), fmt::format("人員{}", user), fmt::format("2030-03-{:02}", day),
                              weekend ? "排休" : "指定班別", weekend ? "" : "S1", "", "", "", "匯入"});
      }
    return attendance::ImportInput{kMonth, xlsx::base64_encode(xlsx::write_xlsx_workbook({sheet}).value()), {}};
  }();
  return input;
}

void report_peak_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["workbook_KiB"] = static_cast<double>(full_month().workbook.size()) * 3 / 4 / 1024.0;
}

void BM_PreviewOfAFullMonth(benchmark::State& state) {
  db::Db db = bench_db::open(database());
  const auto& input = full_month();
  for (auto _ : state) {
    auto tx = db::Tx::deferred(db);
    auto preview = attendance::import_roster_workbook(db, input, 1);
    if (!preview) {
      state.SkipWithError(preview.error().text.c_str());
      return;
    }
    if (preview->changes.size() != kStaff * kDays - kStaff) {
      state.SkipWithError("unexpected number of changes");
      return;
    }
    benchmark::DoNotOptimize(preview);
  }
  report_peak_memory(state);
}
BENCHMARK(BM_PreviewOfAFullMonth)->Unit(benchmark::kMillisecond);

// What the apply does after its idempotency lookup: the analysis again, then the draft save.
void BM_ApplyOfAFullMonth(benchmark::State& state) {
  db::Db db = bench_db::open(database());
  const auto& input = full_month();
  for (auto _ : state) {
    auto tx = db::Tx::immediate(db);  // rolled back at the end of the run
    auto preview = attendance::import_roster_workbook(db, input, 1);
    if (!preview) {
      state.SkipWithError(preview.error().text.c_str());
      return;
    }
    attendance::Batch batch{preview->revision, {}, "匯入排班"};
    for (auto& c : preview->changes) batch.edits.push_back({c.user_no, c.date, std::move(c.arrangement)});
    auto saved = attendance::save_workbench_batch(db, batch, 1, false);
    if (!saved) {
      state.SkipWithError(saved.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(saved);
  }
  report_peak_memory(state);
}
BENCHMARK(BM_ApplyOfAFullMonth)->Unit(benchmark::kMillisecond);

}  // namespace
