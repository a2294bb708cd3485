// POST /api/payroll/approve of a 1,000-person month with twelve earlier approved months, through
// the real server: the staleness check computes the month once more and compares it member by
// member with the stored preview, all inside the write transaction. Before each iteration the
// approved version is put back to preview, outside the timing.
//
//   build/release/payroll_approve_bench
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_payroll.h"
#include "bench_server.h"
#include "payroll_runs/payroll_runs.h"

namespace {

constexpr std::int64_t kCreator = 990;  // the account that calculated; the approver is another

struct Approve {
  bench_server::Served served;
  std::string request;
  std::int64_t run = 0;
};

const Approve& approve_setup() {
  static const Approve setup = [] {
    Approve a;
    std::string headers;
    a.served = bench_server::serve_filled("payroll_approve", [&](db::Db& db) {
      bench_payroll::fill_month(db);
      bench_db::must(db.exec("BEGIN IMMEDIATE"));
      auto run = payroll_runs::calculate_payroll_run(db, bench_payroll::kMonth, kCreator);
      if (!run) bench_server::give_up(run.error().text);
      bench_db::must(db.exec("COMMIT"));
      a.run = run->id;
      const auth::SessionLogin login = bench_server::sign_in(db, "approver", "payroll");
      headers = bench_server::session_headers(bench_server::cookie_pair(login.cookie), login.principal.csrf);
    });
    a.request = bench_server::post(a.served.port, "/api/payroll/approve", "application/x-www-form-urlencoded",
                                   fmt::format("id={}", a.run), headers);
    return a;
  }();
  return setup;
}

void BM_PayrollApprove(benchmark::State& state) {
  const Approve& a = approve_setup();
  db::Db db = bench_db::open(a.served.folder.path);
  for (auto _ : state) {
    state.PauseTiming();
    bench_db::must(db.run("UPDATE payroll_runs SET status='preview',approved_by=NULL,approved_at=NULL WHERE id=?1", a.run));
    state.ResumeTiming();
    const bench_server::Answer answer = bench_server::round_trip(a.served.port, a.request);
    if (answer.status() != "HTTP/1.1 200 OK") {
      state.SkipWithError((answer.status() + " " + answer.body()).c_str());
      break;
    }
  }
  state.counters["people"] = bench_payroll::kPeople;
}
BENCHMARK(BM_PayrollApprove)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
