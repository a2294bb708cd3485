// The trial run of a month for 1,000 people from an attendance close of 31,000 daily rows, with
// a one-off bonus and a company-salary earning each, and twelve earlier months of approved runs
// (each a full month's document) to read for their bonuses and payments into this month. And the
// review page of that month while its newest version is a preview, asked again and again with
// nothing changed in between: the whole runs view, and what the page itself reads (the versions
// with their totals and the shown version's people table).
//
//   build/release/payroll_trial_run_bench
//   build/release/payroll_trial_run_bench --benchmark_filter=ReviewPageOf   (its own first answer)
//   build/release/payroll_trial_run_bench --benchmark_filter=AfterAChange   (each answer a first one)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_payroll.h"
#include "payroll_runs/payroll_runs.h"
#include "payroll_runs/runs_view.h"
#include "http/answers.h"

namespace {

using bench_payroll::kMonth;
using bench_payroll::kPeople;

void BM_PayrollTrialRun(benchmark::State& state) {
  static const bench_db::Folder folder = bench_db::filled("payroll_trial_run", bench_payroll::fill_month);
  db::Db db = bench_db::open(folder.path);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto doc = payroll_runs::payroll_trial_run(db, kMonth);
    if (!doc) {
      std::fprintf(stderr, "run failed: %s\n", doc.error().text.c_str());
      std::abort();
    }
    bytes = payroll_runs::payroll_snapshot_text(*doc).size();
  }
  state.counters["people"] = kPeople;
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PayrollTrialRun)->Unit(benchmark::kMillisecond);

// The month with its newest version a preview, kept between runs (it is also the database of the
// review page's browser timings: ORVI_BENCH_CACHE names the folder).
const bench_db::Folder& runs_month() {
  static const bench_db::Folder folder = bench_db::cached("payroll_runs_view", "v2", [](db::Db& db) {
    bench_payroll::fill_month(db);
    if (auto r = payroll_runs::calculate_payroll_run(db, kMonth, 1); !r) {
      std::fprintf(stderr, "calculation failed: %s\n", r.error().text.c_str());
      std::abort();
    }
  });
  return folder;
}

std::string must_answer(base::Outcome<base::Document> answer) {
  if (!answer) {
    std::fprintf(stderr, "view failed: %s\n", answer.error().text.c_str());
    std::abort();
  }
  return http::document_text(std::move(*answer));
}

// What the review page reads when it opens: the versions with their totals, then the newest
// version's people table.
std::size_t review_page(db::Db& db) {
  const std::string review = must_answer(payroll_runs::payroll_runs_review(db, kMonth));
  const std::int64_t id = db.query_int("SELECT MAX(id) FROM payroll_runs WHERE month=?1", kMonth)->value_or(0);
  return review.size() + must_answer(payroll_runs::payroll_run_people(db, id)).size();
}

std::size_t whole_view(db::Db& db) { return must_answer(payroll_runs::payroll_runs_view(db, kMonth)).size(); }

// The first answer of the process works the preview's staleness out; the loop times the rest.
// Run one form per process (--benchmark_filter) for the first answer of each.
// The benchmark library calls each benchmark more than once, so the first answer is timed once.
template <std::size_t (*Read)(db::Db&)>
void runs_page_reads(benchmark::State& state) {
  db::Db db = bench_db::open(runs_month().path);
  static const double first_ms = [&] {
    const auto started = std::chrono::steady_clock::now();
    Read(db);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }();
  state.counters["first_ms"] = first_ms;
  std::size_t bytes = 0;
  for (auto _ : state) bytes = Read(db);
  state.counters["people"] = kPeople;
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["stalenesses_worked_out"] = static_cast<double>(payroll_runs::payroll_runs_view_staleness_computations());
}

void BM_PayrollRunsViewOfAPreview(benchmark::State& state) { runs_page_reads<whole_view>(state); }
BENCHMARK(BM_PayrollRunsViewOfAPreview)->Unit(benchmark::kMillisecond);

void BM_PayrollRunsReviewPageOfAPreview(benchmark::State& state) { runs_page_reads<review_page>(state); }
BENCHMARK(BM_PayrollRunsReviewPageOfAPreview)->Unit(benchmark::kMillisecond);

// The review page's first answer after each payroll change: one person's bonus is changed before
// every read, so each read works the staleness out again and finds the preview out of date. The
// bonus is put back at the end, for the next run of the benchmark on the kept database.
void BM_PayrollRunsReviewPageAfterAChange(benchmark::State& state) {
  db::Db db = bench_db::open(runs_month().path);
  const std::int64_t before = payroll_runs::payroll_runs_view_staleness_computations();
  std::int64_t amount = 50000;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    amount = amount == 50001 ? 50002 : 50001;
    bench_db::must(db.run("UPDATE payroll_items SET amount=?1 WHERE user_no=1 AND kind='bonus'", amount));
    state.ResumeTiming();
    bytes = review_page(db);
  }
  bench_db::must(db.run("UPDATE payroll_items SET amount=50000 WHERE user_no=1 AND kind='bonus'"));
  state.counters["people"] = kPeople;
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["stalenesses_worked_out"] =
      static_cast<double>(payroll_runs::payroll_runs_view_staleness_computations() - before);
}
BENCHMARK(BM_PayrollRunsReviewPageAfterAChange)->Unit(benchmark::kMillisecond);

}  // namespace
