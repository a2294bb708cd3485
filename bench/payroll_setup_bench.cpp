// GET /api/payroll/setup through the real server on loopback, signed in with `payroll`: 1,000
// staff with 3 profile versions each, 2,000 one-off items of the month, 2,000 recurring items
// and an approved version of each of the seven official tables; one request per connection.
//
//   build/release/payroll_setup_bench
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "bench_server.h"
#include "crypto/sha256.h"

namespace {

using bench_server::check;

constexpr int kPeople = 1000;
// Used for both kinds of item: each person gets two recurring and two one-off ones, which makes
// 2,000 of each.
constexpr int kItemsPerPerson = 2;
constexpr const char* kSourceKeys[] = {"labor_grade", "labor_share", "labor_disaster_rate", "labor_pension_grade",
                                       "health_grade", "health_share", "withholding_table"};

void fill(db::Db& db) {
  // One transaction holds the whole fill: nine rows per person and seven source versions, 9,007
  // inserts with a single commit.
  check(db.exec("BEGIN").has_value(), "begin");
  for (int u = 1; u <= kPeople; ++u) {
    check(db.run("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(?1,?2,?3,'2023-01-01')", u,
                 fmt::format("員工{}", u), fmt::format("E{:04}", u))
              .has_value(),
          "user");
    check(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u).has_value(),
          "identity");
    // Recurring items hang on this identity id, while profiles and one-off items go by user_no. It
    // has to be read before the profile inserts replace the last rowid.
    const std::int64_t person = db.last_insert_rowid();
    // The date serves as both effective_from and insured_from. Salary depends on the person alone:
    // person 1 has 30001 in all three versions, and all three have begun by the month the
    // benchmark asks for.
    for (const char* from : {"2023-01-01", "2024-01-01", "2024-07-01"})
      check(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
                   "disaster_wage,tax_residency,insured_from,created_by) "
                   "VALUES(?1,?2,?3,30300,30300,30300,30300,'resident',?2,1)",
                   u, from, 30000 + u)
                .has_value(),
            "profile");
    for (int i = 0; i < kItemsPerPerson; ++i) {
      check(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,from_month,to_month,"
                   "created_by) VALUES(?1,?2,?3,?4,1,'2024-01','',1)",
                   person, i == 0 ? "allowance" : "meal", i == 0 ? "職務加給" : "伙食津貼", 1000 + i)
                .has_value(),
            "recurring item");
      // The month here must stay equal to the one in the request of BM_PayrollMonthOverview, or
      // these rows belong to a month the page was not asked for. Amounts are 2000 and 2001.
      check(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) "
                   "VALUES('2024-09',?1,'bonus','績效獎金',?2,1)",
                   u, 2000 + i)
                .has_value(),
            "item");
    }
  }
  // Tables of a realistic size: the digest of each is checked on every read.
  const std::string payload(64 * 1024, 'x');
  // Every key stores the same 64 KiB text, 448 KiB in all, and its digest is taken from that very
  // text, so a changed payload still matches its sha256.
  for (const char* key : kSourceKeys)
    check(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,"
                 "applicable_from,status,reviewed_by,reviewed_at) "
                 "VALUES(?1,'t','u',?2,?3,1,'2024-01-01','active',1,'2024-01-01 09:00:00')",
                 key, payload, crypto::sha256_hex(payload))
              .has_value(),
          "source");
  check(db.exec("COMMIT").has_value(), "commit");
}

void BM_PayrollMonthOverview(benchmark::State& state) {
  static const auto s = bench_server::signed_get("setup", fill, "pay", "payroll", "/api/payroll/setup?month=2024-09");
  bench_server::each_ok(state, s.port, s.request);
}

// Real time is reported because the benchmark thread mostly waits for the server, whose work its
// own CPU time would not show.
BENCHMARK(BM_PayrollMonthOverview)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
