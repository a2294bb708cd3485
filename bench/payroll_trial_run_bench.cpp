// The trial run of a month for 1,000 people from an attendance close of 31,000 daily rows, with
// a one-off bonus and a company-salary earning each, and twelve earlier months of approved runs
// (each a full month's document) to read for their bonuses and payments into this month.
//
//   build/release/payroll_trial_run_bench
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_payroll.h"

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

}  // namespace
