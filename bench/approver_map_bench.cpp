// Approvers of every person: 65,535 people in 1,000 departments (100 chains ten levels deep),
// with managers (a third of their accounts disabled, so walks go up), co-approvers, overrides and
// include and exclude entries. The map from one read of each table, against the same rule asked
// person by person.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "attendance/requests/approval.h"
#include "bench_db.h"
#include "schema/open.h"

namespace {

constexpr int kPeople = 65535;
constexpr int kChains = 100;
constexpr int kDepth = 10;
// Several statements in the fixture spell this out as the literal 1000: the range of manager
// accounts, and the accounts that overrides and include entries point at. Changing kChains or
// kDepth means changing those too, and beyond 2000 departments the managers would overlap the
// co-approvers at 2000+id.
constexpr int kDepartments = kChains * kDepth;

using bench_db::must;

// The static is initialised on the first call, so both benchmarks read the same database and their
// times compare.
bench_db::Folder& fixture() {
  static bench_db::Folder f = bench_db::filled("approvers", [](db::Db& db) {
    must(db.exec("BEGIN"));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name) SELECT i,'人員'||i FROM n;"
        "INSERT INTO person_identity(user_no) SELECT user_no FROM users;",
        kPeople)));
    // Department d (1-based) is level (d-1)%10 of its chain; people 1 to 1000 manage them and
    // 2001 to 3000 are co-approvers of every fifth.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO hr_departments(id,name,parent_id,manager_user_no) "
        "SELECT i,'部門'||i,CASE WHEN (i-1)%{1}=0 THEN NULL ELSE i-1 END,i FROM n;"
        "INSERT INTO hr_department_approvers(department_id,user_no) SELECT id,2000+id FROM hr_departments WHERE id%5=0;",
        kDepartments, kDepth)));
    // An account's id is 10000 plus its person's number, which lets the later statements compute
    // account ids without a lookup. Accounts of people divisible by 3 are disabled: department 3's
    // manager has one, so a walk from there goes on to department 2.
    must(db.exec(
        "INSERT INTO auth_accounts(id,username,password_hash,role,enabled) "
        "SELECT 10000+user_no,'a'||user_no,'x','viewer',CASE WHEN user_no%3=0 THEN 0 ELSE 1 END FROM users "
        "WHERE user_no<=1000 OR (user_no>2000 AND user_no<=3000);"
        "INSERT INTO auth_account_people(account_id,user_no) SELECT id,id-10000 FROM auth_accounts;"));
    // 7919 shares no factor with 1000, so any 1000 consecutive people land in 1000 different
    // departments; person 1 gets 1+7919%1000 = 920. The exclude entries reuse the formula, so each
    // hits the manager of the person's own department: person 122 is in department 119 and
    // excludes account 10119.
    must(db.exec(fmt::format(
        "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
        "SELECT id,1+(user_no*7919)%{0},'2024-01-01' FROM person_identity;"
        "INSERT INTO approval_overrides(user_no,account_id) SELECT user_no,10000+1+user_no%1000 FROM users "
        "WHERE user_no%97=0;"
        "INSERT OR IGNORE INTO approval_people(account_id,user_no,mode) SELECT 10000+1+(user_no*31)%1000,user_no,"
        "'include' FROM users WHERE user_no%53=0;"
        "INSERT OR IGNORE INTO approval_people(account_id,user_no,mode) SELECT 10000+1+(user_no*7919)%{0},user_no,"
        "'exclude' FROM users WHERE user_no%61=0;",
        kDepartments)));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  return f;
}

// The database is opened before the loop, so neither filling the fixture nor opening the
// connection is timed.
void BM_BuildApproverMap(benchmark::State& state) {
  auto db = schema::open_db(fixture().path);
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    auto map = attendance::build_approver_map(*db);
    if (!map) state.SkipWithError(map.error().display().c_str());
    benchmark::DoNotOptimize(map);
  }
}

void BM_ApproversOfEachPerson(benchmark::State& state) {
  auto db = schema::open_db(fixture().path);
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    // One iteration asks for all the people, so its time stands against one whole map build.
    for (std::uint32_t u = 1; u <= kPeople; ++u) {
      auto approvers = attendance::approvers_of_person(*db, u);
      if (!approvers) {
        state.SkipWithError(approvers.error().display().c_str());
        break;
      }
      benchmark::DoNotOptimize(approvers);
    }
  }
}

BENCHMARK(BM_BuildApproverMap)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// The iteration count is fixed at one because a single pass already makes 65,535 calls; the three
// repetitions supply the aggregates.
BENCHMARK(BM_ApproversOfEachPerson)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
