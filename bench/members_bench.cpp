// The members page's two reads over 5,000 members and 1,000,000 access events spread over 367
// days: the member list with its counters and visits, and the visit report over the whole range.
// Each iteration opens its own connection, as the route does.
#include <benchmark/benchmark.h>

#include <chrono>

#include <fmt/format.h>

#include "bench_db.h"
#include "members/member_list.h"
#include "schema/open.h"

namespace {

constexpr int kMembers = 5000;
constexpr int kEvents = 1000000;
constexpr int kDays = 367;

using bench_db::must;
using namespace std::chrono;

const base::Date kFrom = year{2025} / 1 / 1;
const base::Date kTo = base::Date{sys_days{kFrom} + days{kDays - 1}};

bench_db::Folder& fixture() {
  static bench_db::Folder f = bench_db::filled("members", [](db::Db& db) {
    must(db.exec("BEGIN"));
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name,card_tag,person_kind,employment_status,employment_start) "
        "SELECT i,'會員'||i,(65000<<16)+i,'member','active','2025-01-01' FROM n",
        kMembers)));
    must(db.exec(
        "INSERT INTO user_access(user_no,mode,zone,group_id,expire_enable,expire_y,expire_m,expire_d) "
        "SELECT user_no,CASE WHEN user_no%50=0 THEN 0 ELSE 1 END,0,1,1,25+user_no%3,1+user_no%12,1+user_no%28 "
        "FROM users"));
    must(db.exec("INSERT INTO member_profiles(user_no,plan_id,plan_name) SELECT user_no,'month','月會員' FROM users"));
    // Events over the range, every third a passage of another kind (exit buttons, refusals), each
    // with its card machine's name as collection stores it.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{0}-1) "
        "INSERT INTO access_events(event_time,node,func_code,user_no,name_snapshot,device_name_snapshot) "
        "SELECT datetime('2025-01-01','+'||(i%{1})||' days','+'||((i*7)%86400)||' seconds'),1,"
        "CASE WHEN i%3=0 THEN 16 ELSE 11 END,1+(i*31)%{2},'會員'||(1+(i*31)%{2}),'大門' FROM n",
        kEvents, kDays, kMembers)));
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
    // A running server folds its log back into the file; the reads see the file as it stands.
    must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  });
  return f;
}

void BM_MemberList(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto db = schema::open_db(f.path);
    if (!db) state.SkipWithError("open failed");
    auto list = members::list_members(*db, "", "", kTo);
    if (!list) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_MemberList)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MemberVisits367Days(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto db = schema::open_db(f.path);
    if (!db) state.SkipWithError("open failed");
    auto visits = members::member_visits(*db, kFrom, kTo);
    if (!visits) state.SkipWithError("visits failed");
    benchmark::DoNotOptimize(visits);
  }
}
BENCHMARK(BM_MemberVisits367Days)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
