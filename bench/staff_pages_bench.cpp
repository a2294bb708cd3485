// What three console pages read at 65,535 staff, through the real server on loopback, signed in
// with `payroll` and `attendance`, one request per connection: 人員薪資 (GET /api/payroll/setup of this
// month: nine in ten with a pay profile, one in fifty left out, one in ten with two recurring
// items), 週班表 (GET /api/attendance/schedules: everybody on one of three weekly rosters) and
// 申請與審核 (the same schedules for its person field, and this month's overtime, corrections and
// leave: 6,000 requests, a third of them decided).
//
//   build/release/staff_pages_bench
//
// The filled file is kept in the benchmark cache (ORVI_BENCH_CACHE, else /tmp/orvi_bench_cache) as
// staff_pages-v2-<this month>.sqlite, the database of the page scripts (bench/list_pages.py).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "bench_rosters.h"
#include "bench_server.h"
#include "platform/clock.h"

namespace {

using bench_db::must;

constexpr int kStaff = 65535;

// The month the pages open on: the fixture's requests lie in it.
std::string this_month() {
  const platform::LocalTime now = platform::to_local(platform::wall_now());
  return fmt::format("{:04}-{:02}", now.year, now.month);
}

void fill(db::Db& db) {
  const std::string month = this_month();
  must(db.exec("BEGIN"));
  bench_db::add_people(db, kStaff);
  // Names as a site has them: a family name and two given characters, nearly all different; what the
  // pages' Chinese ordering costs depends on it.
  must(db.exec("UPDATE users SET emp_id=printf('E%05d',user_no),employment_start='2020-01-01',"
               "name=substr('陳林黃張李王吳劉蔡楊許鄭謝洪郭邱曾廖賴徐周葉蘇莊呂江何蕭羅高潘簡朱鍾游彭詹胡施沈余盧梁趙顏柯翁魏孫戴',"
               "1+user_no%47,1)||substr('志明淑芬家豪雅婷俊傑怡君建宏美玲宗翰佩君承恩詩涵冠宇欣怡柏翰宜蓁彥廷思妤',1+(user_no/47)%40,1)||"
               "substr('志明淑芬家豪雅婷俊傑怡君建宏美玲宗翰佩君承恩詩涵冠宇欣怡柏翰宜蓁彥廷思妤',1+(user_no/1880)%40,1)"));
  must(db.exec(
      "INSERT INTO payroll_profiles(user_no,person_id,effective_from,base_salary,pay_type,daily_rate,hourly_rate,"
      "labor_wage,disaster_wage,health_wage,pension_wage,tax_residency,monthly_withholding_method,included,"
      "exception_note,created_by) "
      "SELECT u.user_no,i.id,'2024-01-01',CASE WHEN u.user_no%7=0 THEN 0 ELSE 28000+u.user_no%9000 END,"
      "CASE WHEN u.user_no%7=0 THEN 'hourly' WHEN u.user_no%11=0 THEN 'daily' ELSE 'monthly' END,"
      "CASE WHEN u.user_no%11=0 THEN 1400 ELSE 0 END,CASE WHEN u.user_no%7=0 THEN 190 ELSE 0 END,"
      "30300,30300,CASE WHEN u.user_no%13=0 THEN 0 ELSE 30300 END,30300,"
      "CASE WHEN u.user_no%17=0 THEN 'unverified' WHEN u.user_no%19=0 THEN 'nonresident' ELSE 'resident' END,"
      "CASE WHEN u.user_no%23=0 THEN 'five_percent' ELSE 'table' END,CASE WHEN u.user_no%50=0 THEN 0 ELSE 1 END,"
      "CASE WHEN u.user_no%50=0 THEN '外派支援' ELSE '' END,1 "
      "FROM users u JOIN person_identity i ON i.user_no=u.user_no WHERE u.user_no%10<>0"));
  must(db.exec(
      "INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,from_month,to_month,created_by) "
      "SELECT i.id,k.kind,k.label,k.amount,1,'2024-01','',1 FROM person_identity i, "
      "(SELECT 'allowance' kind,'職務加給' label,2000 amount UNION ALL SELECT 'meal','伙食津貼',3000) k "
      "WHERE i.user_no%10=1"));
  bench_rosters::seed_three_rosters(db);
  must(db.exec("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) "
               "SELECT id,1+user_no%3,'2024-01-01' FROM person_identity"));
  // 2,000 of each kind, on the month's first 28 days; every third one decided.
  const auto decided = [](const char* column) {
    return fmt::format("CASE WHEN n%3=1 THEN 'approved' WHEN n%3=2 THEN 'rejected' ELSE 'pending' END,{}", column);
  };
  must(db.exec(fmt::format(
      "WITH RECURSIVE n(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM n WHERE n<2000) "
      "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,requested_by) "
      "SELECT 1+(n*32)%{0},'{1}-'||printf('%02d',1+n%28),'18:00','20:00','趕工',{2} FROM n",
      kStaff, month, decided("1"))));
  must(db.exec(fmt::format(
      "WITH RECURSIVE n(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM n WHERE n<2000) "
      "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,status,created_by) "
      "SELECT 1+(n*29)%{0},'{1}-'||printf('%02d',1+n%28),'{1}-'||printf('%02d',1+n%28),'09:00',"
      "CASE WHEN n%2=0 THEN 'in' ELSE 'out' END,'忘記打卡',{2} FROM n",
      kStaff, month, decided("1"))));
  must(db.exec(fmt::format(
      "WITH RECURSIVE n(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM n WHERE n<2000) "
      "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,requested_by) "
      "SELECT 1+(n*31)%{0},'{1}-'||printf('%02d',1+n%28),'{1}-'||printf('%02d',1+n%28),'personal','家事',{2} FROM n",
      kStaff, month, decided("1"))));
  must(db.exec("COMMIT"));
  must(db.exec("ANALYZE"));
}

struct Site {
  bench_db::Folder folder;
  std::uint16_t port = 0;
  std::string cookie;
};

const Site& site() {
  static const Site s = [] {
    Site s;
    s.folder = bench_db::cached("staff_pages", "v2-" + this_month(), fill);
    {
      db::Db db = bench_db::open(s.folder.path);
      s.cookie = bench_server::cookie_pair(bench_server::sign_in(db, "boss", "payroll").cookie);
      must(db.exec("INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'attendance' FROM auth_groups WHERE name='payroll'"));
    }
    s.port = bench_server::serve(s.folder.path);
    bench_server::check(s.port != 0, "no listener");
    return s;
  }();
  return s;
}

void run(benchmark::State& state, const std::string& target) {
  const Site& s = site();
  bench_server::each_ok(state, s.port, bench_server::get(s.port, target, s.cookie));
}

void BM_PayrollSetup65535(benchmark::State& state) { run(state, "/api/payroll/setup?month=" + this_month()); }
void BM_Schedules65535(benchmark::State& state) { run(state, "/api/attendance/schedules"); }
void BM_OvertimeList65535(benchmark::State& state) { run(state, "/api/attendance/overtime?month=" + this_month()); }
void BM_CorrectionList65535(benchmark::State& state) {
  run(state, "/api/attendance/corrections?month=" + this_month());
}
void BM_LeaveList65535(benchmark::State& state) { run(state, "/api/attendance/leaves?month=" + this_month()); }
BENCHMARK(BM_PayrollSetup65535)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Schedules65535)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OvertimeList65535)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorrectionList65535)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LeaveList65535)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
