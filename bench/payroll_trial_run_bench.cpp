// The trial run of a month for 1,000 people from an attendance close of 31,000 daily rows, with
// a one-off bonus and a company-salary earning each, and twelve earlier months of approved runs
// (each a full month's document) to read for their bonuses and payments into this month. And the
// review page of that month while its newest version is a preview, asked again and again with
// nothing changed in between.
//
//   build/release/payroll_trial_run_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench_payroll.h"
#include "payroll/payroll_runs.h"
#include "payroll/runs_view.h"

namespace {

using bench_payroll::kMonth;
using bench_payroll::kPeople;

void BM_PayrollTrialRun(benchmark::State& state) {
  static const bench_db::Folder folder = bench_db::filled("payroll_trial_run", bench_payroll::fill_month);
  db::Db db = bench_db::open(folder.path);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto doc = payroll::payroll_trial_run(db, kMonth);
    if (!doc) {
      std::fprintf(stderr, "run failed: %s\n", doc.error().text.c_str());
      std::abort();
    }
    bytes = payroll::payroll_snapshot_text(*doc).size();
  }
  state.counters["people"] = kPeople;
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PayrollTrialRun)->Unit(benchmark::kMillisecond);

void BM_PayrollRunsViewOfAPreview(benchmark::State& state) {
  static const bench_db::Folder folder = bench_db::filled("payroll_runs_view", [](db::Db& db) {
    bench_payroll::fill_month(db);
    if (auto r = payroll::calculate_payroll_run(db, kMonth, 1); !r) {
      std::fprintf(stderr, "calculation failed: %s\n", r.error().text.c_str());
      std::abort();
    }
  });
  db::Db db = bench_db::open(folder.path);
  // The first answer of the process works the preview's staleness out; the loop times the rest.
  static const double first_ms = [&] {
    const auto started = std::chrono::steady_clock::now();
    if (!payroll::payroll_runs_view(db, kMonth)) std::abort();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }();
  state.counters["first_ms"] = first_ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto view = payroll::payroll_runs_view(db, kMonth);
    if (!view) {
      std::fprintf(stderr, "view failed: %s\n", view.error().text.c_str());
      std::abort();
    }
    bytes = view->size();
  }
  state.counters["people"] = kPeople;
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PayrollRunsViewOfAPreview)->Unit(benchmark::kMillisecond);

}  // namespace
