// GET /api/payroll/recurring through the real server on loopback, signed in with `payroll`:
// 5,000 recurring items of 1,000 people, one request per connection.
//
//   build/release/payroll_recurring_bench
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "bench_server.h"

namespace {

using bench_server::check;

// With 1,000 people and five items each, fill stores 5,000 items, and the loop index also picks
// from two arrays of five entries, so a count above 5 would read past their ends.
constexpr int kPeople = 1000;
constexpr int kItemsPerPerson = 5;

void fill(db::Db& db) {
  // Read in step by item index. Index 2 is the deduction: amount 700, both flags 0 and withholding
  // 'none'. Index 4 starts in 2024-05 and is the one item given an end month.
  const char* kinds[] = {"allowance", "meal", "deduction", "allowance", "allowance"};
  const char* labels[] = {"職務加給", "伙食津貼", "福利金", "交通津貼", "主管加給"};
  check(db.exec("BEGIN").has_value(), "begin");
  for (int u = 1; u <= kPeople; ++u) {
    check(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, fmt::format("員工{}", u)).has_value(), "user");
    check(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u).has_value(),
          "identity");
    // Taken straight after the identity insert, because the item inserts below move the last rowid
    // on.
    const std::int64_t person = db.last_insert_rowid();
    for (int i = 0; i < kItemsPerPerson; ++i)
      check(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,nhi_company_salary,"
                   "withholding_method,from_month,to_month,note,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,'',1)",
                   person, kinds[i], labels[i], 500 + 100 * i, i == 2 ? 0 : 1, i == 2 ? 0 : 1,
                   i == 2 ? "none" : "monthly_table", fmt::format("2024-{:02}", 1 + i), i == 4 ? "2026-12" : "")
                .has_value(),
            "item");
  }
  check(db.exec("COMMIT").has_value(), "commit");
}

void BM_RecurringItemsPage(benchmark::State& state) {
  // Static, so the repetitions share one filled server and one signed-in request.
  static const auto s = bench_server::signed_get("recurring", fill, "pay", "payroll", "/api/payroll/recurring");
  bench_server::each_ok(state, s.port, s.request);
}

BENCHMARK(BM_RecurringItemsPage)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
