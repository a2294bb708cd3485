// GET /api/self/payslips of an employee of a 1,000-person payroll with twelve published months,
// through the real server: every month's snapshot is hashed, parsed and searched for the person.
//
//   build/release/payslips_bench
#include <benchmark/benchmark.h>

#include "bench_payroll.h"
#include "bench_server.h"

namespace {

constexpr int kPerson = 500;  // the employee's position and identity id

struct Payslips {
  bench_server::Served served;
  std::string request;
};

const Payslips& payslips_setup() {
  static const Payslips setup = [] {
    Payslips p;
    std::string cookie;
    p.served = bench_server::serve_filled("payslips", [&](db::Db& db) {
      bench_payroll::fill_month(db);
      bench_db::must(db.run("UPDATE payroll_runs SET published_at='2025-03-05 10:00:00',published_by=1"));
      const auth::SessionLogin login = bench_server::sign_in(db, "employee", "attendance");
      bench_db::must(db.run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,?2,?2)",
                            login.principal.id, kPerson));
      cookie = bench_server::cookie_pair(login.cookie);
    });
    p.request = bench_server::get(p.served.port, "/api/self/payslips", cookie);
    return p;
  }();
  return setup;
}

void BM_SelfPayslips(benchmark::State& state) {
  const Payslips& p = payslips_setup();
  bench_server::each_ok(state, p.served.port, p.request);
  state.counters["months"] = 12;
  state.counters["people"] = bench_payroll::kPeople;
}
BENCHMARK(BM_SelfPayslips)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
