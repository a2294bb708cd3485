// GET /api/attendance/requests/inbox through the real server on loopback, signed in with
// `attendance`, one request per connection: 10,000 pending requests of 1,000 people (3,000
// overtime, each row of a page with its cap check, 4,000 corrections, 3,000 leave), a third at
// stage 2 with its stage-1 approval, people 1..800 under 20 approving accounts. The first, a middle
// and the last page, and a search with a kind and a month.
//
//   build/release/request_inbox_bench
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bench_server.h"

namespace {

using bench_db::must;

// Holds what a request needs to reach the served database: the port and the session cookie.
// inbox() creates it once, filling the database, signing in and starting the server on first use;
// later benchmarks reuse it. run() turns a target path into a request with that cookie and hands
// it to the timing helper, so the benchmarks differ only in their query string.
struct Inbox {
  std::uint16_t port = 0;
  std::string cookie;
};

constexpr std::pair<const char*, const char*> kKindTables[] = {
    {"overtime", "attendance_overtime_requests"}, {"correction", "attendance_corrections"},
    {"leave", "attendance_leave_requests"}};
// The table name is formatted in because SQL cannot bind one; the kind is bound as ?1. The actor
// follows the same rule as approval_overrides in fill(): person 45 gives 100 + 1 + 5 = account
// 106.
constexpr char kStageOneApprovals[] =
    "INSERT INTO attendance_request_approvals(kind,request_id,stage,decision,actor_id,note) "
    "SELECT ?1,id,1,'approved',100+1+user_no%20,'同意' FROM {} WHERE stage=2";

void fill(db::Db& db) {
  must(db.exec("BEGIN"));
  must(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
               "INSERT INTO users(user_no,name,emp_id) SELECT i,'員工'||i,printf('E%04d',i) FROM n"));
  must(db.exec("INSERT INTO person_identity(user_no,created_at) SELECT user_no,'2000-01-01 00:00:00' FROM users"));
  // Accounts get ids 101 to 120, exactly the range that 100 + 1 + user_no%20 can produce.
  must(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20) "
               "INSERT INTO auth_accounts(id,username,password_hash,role) SELECT 100+i,'主管'||i,'x','viewer' FROM n"));
  must(db.exec("INSERT INTO approval_overrides(user_no,account_id) SELECT user_no,100+1+user_no%20 FROM users "
               "WHERE user_no<=800"));
  must(db.exec("INSERT INTO app_settings(key,value) VALUES('approval_levels','2')"));
  // Request i of a kind: person i % 1000 + 1, on day i % 90 from 1 January 2024, stage 2 for every third.
  must(db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2999) "
               "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,stage,"
               "requested_by) SELECT i%1000+1,date('2024-01-01','+'||(i%90)||' days'),'18:00',"
               "printf('%02d:00',19+i%4),'趕工','pending',1+(i%3=0),1 FROM n"));
  must(db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<3999) "
               "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,status,"
               "stage,created_by) SELECT i%1000+1,date('2024-01-01','+'||(i%90)||' days'),"
               "date('2024-01-01','+'||(i%90)||' days'),'08:57',CASE i%2 WHEN 0 THEN 'in' ELSE 'out' END,'忘記打卡',"
               "'pending',1+(i%3=0),1 FROM n"));
  // The leave lasts one to three days, by i%3. Request 5 runs from 6 to 8 January at stage 1; the
  // stage 2 requests, where i%3 is 0, are the one-day ones.
  must(db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2999) "
               "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,stage,"
               "requested_by) SELECT i%1000+1,date('2024-01-01','+'||(i%90)||' days'),"
               "date('2024-01-01','+'||(i%90+i%3)||' days'),'annual','休假','pending',1+(i%3=0),1 FROM n"));
  // Must follow the three inserts, since it picks up their stage 2 rows: 1,000 overtime, 1,334
  // corrections and 1,000 leave.
  for (const auto& [kind, table] : kKindTables)
    must(db.run(fmt::format(kStageOneApprovals, table), kind));
  must(db.exec("COMMIT"));
}

const Inbox& inbox() {
  static const Inbox served = [] {
    Inbox s;
    const bench_server::Served filled = bench_server::serve_filled("request_inbox", [&](db::Db& db) {
      // fill() commits its transaction before the sign-in writes to the same connection. The
      // cookie leaves the callback through the captured s.
      fill(db);
      s.cookie = bench_server::cookie_pair(bench_server::sign_in(db, "clerk", "attendance").cookie);
    });
    s.port = filled.port;
    return s;
  }();
  return served;
}

void run(benchmark::State& state, const char* target) {
  // The first call does the filling and serving here, before timing starts.
  const Inbox& s = inbox();
  bench_server::each_ok(state, s.port, bench_server::get(s.port, target, s.cookie));
}

void BM_InboxFirstPage(benchmark::State& state) { run(state, "/api/attendance/requests/inbox"); }
void BM_InboxMiddlePage(benchmark::State& state) { run(state, "/api/attendance/requests/inbox?page=100"); }
// Page 200 is the last only while a page holds 50 rows and fill() stores 10,000 requests; page 100
// above is the middle on the same terms.
void BM_InboxLastPage(benchmark::State& state) { run(state, "/api/attendance/requests/inbox?page=200"); }
void BM_InboxOvertimeOfAMonthSearched(benchmark::State& state) {
  // February 2024 covers day offsets 31 to 59, so 33 full rounds of 90 give 33 x 29 = 957 overtime
  // requests before the search text narrows them. The text is percent-encoded because the target
  // goes into the request as it stands.
  run(state, "/api/attendance/requests/inbox?kind=overtime&month=2024-02&q=%E5%93%A1%E5%B7%A51");
}
BENCHMARK(BM_InboxFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxMiddlePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxLastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboxOvertimeOfAMonthSearched)->Unit(benchmark::kMillisecond);

}  // namespace
