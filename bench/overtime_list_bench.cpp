// GET /api/attendance/overtime for March 2024 through the real server on loopback, signed in with
// `attendance`, one request per connection: 500 requests of 200 people in the month (each row
// with its cap check), and 1,500 more in the two months either side that the checks add up.
//
//   build/release/overtime_list_bench
#include <benchmark/benchmark.h>

#include <string>

#include "bench_server.h"

namespace {

using bench_db::must;

constexpr int kPeople = 200;

void fill(db::Db& db) {
  must(db.exec("BEGIN"));
  must(db.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1) "
              "INSERT INTO users(user_no,name) SELECT i,'員工'||i FROM n",
              kPeople));
  must(db.exec("INSERT INTO person_identity(user_no,created_at) SELECT user_no,'2000-01-01 00:00:00' FROM users"));
  // Request i: person i % 200 + 1, spread over the days of its month, 18:00 to 18:00 + 1..4 hours.
  must(db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<1999) "
      "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,requested_by) "
      "SELECT i%200+1,date(CASE i/500 WHEN 0 THEN '2024-03-01' WHEN 1 THEN '2024-01-01' WHEN 2 THEN '2024-02-01' "
      "ELSE '2024-04-01' END,'+'||(i%28)||' days'),'18:00',printf('%02d:00',19+i%4),'趕工',"
      "CASE i%5 WHEN 0 THEN 'rejected' WHEN 1 THEN 'pending' ELSE 'approved' END,1 FROM n"));
  must(db.exec("UPDATE attendance_overtime_requests SET work_date=date(work_date,'+1 month') WHERE id>1750"));
  must(db.exec("COMMIT"));
}

void BM_OvertimeListOfAMonth(benchmark::State& state) {
  static const bench_server::SignedGet get = bench_server::signed_get(
      "overtime_list", fill, "clerk", "attendance", "/api/attendance/overtime?month=2024-03");
  bench_server::each_ok(state, get.port, get.request);
}
BENCHMARK(BM_OvertimeListOfAMonth)->Unit(benchmark::kMillisecond);

}  // namespace
