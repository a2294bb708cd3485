// A closed month as the console reads it, through the real server on loopback: 1,000 staff
// with four punches a day through March 2024, planned in the workbench (one weekly plan, a day
// shift with a lunch break, weekends off) or on the three weekly rosters of the roster
// benchmarks, the month closed (its snapshot holds every person-day) and, as after five reopens,
// stored as six versions. The month grid's first and last page and the day board of five dates,
// each timed the first time after the server starts (first_ms; for the other four dates the
// slowest of their first times, other_dates_first_ms) and again in the loop (and the same at 400 staff on the
// rosters); and the month's close history. The grid
// and the day board are served from two copies of the file, so that what one keeps is never found
// by the other.
//
// And the payroll month of the payroll benchmarks (1,000 people) with twelve versions of its run
// (eleven reopened and a preview), every month of its year closed and twelve earlier months
// published: the review page's versions, the whole runs view (every snapshot, 54 MB; as is and
// to a client that takes gzip), the readiness checks and an employee's payslips, each first after
// the server starts and again.
//
// And the workbench month paid: its 1,000 staff set up for payroll on the close the console made
// (tens of megabytes, more than the JSON reader builds as one tree), walked through every page and
// step that reads the close or a version made from it, once, each step timed and each answer
// checked: calculate, the readiness checks, the review page, the whole runs view, the people of
// the version, the month overview, approve, sign off, publish, an employee's payslips and one payslip,
// reopen, and the month check's pages with the close's own snapshot, before the attendance month
// is reopened too.
//
//   build/release/closed_month_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/close/month_close_gate.h"
#include "bench_payroll.h"
#include "bench_rosters.h"
#include "bench_server.h"
#include "bench_workbench.h"
#include "payroll_runs/payroll_runs.h"

namespace {

constexpr int kStaff = 1000;
constexpr int kCloseVersions = 6;
constexpr const char* kBoardDates[] = {"2024-03-04", "2024-03-12", "2024-03-14", "2024-03-20", "2024-03-28"};

using bench_db::must;

// Closes March 2024 as the console does, then keeps the close as the last of kCloseVersions
// versions, the earlier ones withdrawn by reopens; each holds the same snapshot.
void close_march(db::Db& db) {
  auto closed = attendance::close_month_with_checks(db, "2024-03", 1, true);
  if (!closed) bench_server::give_up(closed.error().text);
  if (auto c = attendance::commit_close(*closed); !c) bench_server::give_up(c.error().text);
  must(db.exec("BEGIN"));
  must(db.run("UPDATE attendance_period_closes SET version=?1 WHERE month='2024-03'", kCloseVersions));
  for (int v = 1; v < kCloseVersions; ++v)
    must(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by,"
                "reopened_by,reopened_at,reopen_reason) SELECT month,?1,'reopened',snapshot_json,snapshot_sha256,1,1,"
                "'2024-04-11 09:00:00','補登打卡後重新月結' FROM attendance_period_closes WHERE month='2024-03' AND "
                "version=?2",
                v, kCloseVersions));
  must(db.exec("COMMIT"));
  must(db.exec("ANALYZE"));
}

void fill_workbench_month(db::Db& db) {
  bench_workbench::fill_planned_march(db, kStaff);
  close_march(db);
}

template <int Staff>
void fill_roster_month(db::Db& db) {
  must(db.exec("BEGIN"));
  bench_rosters::seed_rostered_staff(db, Staff);
  must(db.exec("COMMIT"));
  close_march(db);
}

struct Site {
  std::uint16_t port = 0;
  std::string cookie;
};

// A served copy of a kept fixture under a folder of its own, with `username` signed in.
Site serve_copy(const bench_db::Folder& kept, std::string_view name, const std::string& username,
                const std::string& permission) {
  const bench_db::Folder copy = bench_db::fresh_folder(name);
  std::filesystem::copy_file(kept.path, copy.path);
  Site s;
  {
    db::Db db = bench_db::open(copy.path);
    s.cookie = bench_server::cookie_pair(bench_server::sign_in(db, username, permission).cookie);
  }
  s.port = bench_server::serve(copy.path);
  bench_server::check(s.port != 0, "no listener");
  return s;
}

// The month of one kind of staff, with its grid and its day board each on a copy of its own.
struct Month {
  const char* name;
  void (*fill)(db::Db&);
};
constexpr Month kWorkbench{"closed_month_workbench", fill_workbench_month};
constexpr Month kRosters{"closed_month_rosters", fill_roster_month<kStaff>};
// A smaller staff, whose snapshot is small enough to be read whole as values.
constexpr Month kFewRosters{"closed_month_rosters_400", fill_roster_month<400>};

const bench_db::Folder& kept(const Month& m) {
  static std::map<std::string, bench_db::Folder> folders;
  if (!folders.contains(m.name)) folders.emplace(m.name, bench_db::cached(m.name, "v1", m.fill));
  return folders.at(m.name);
}

const Site& site(const Month& m, std::string_view use) {
  static std::map<std::string, Site> sites;
  const std::string name = fmt::format("{}_{}", m.name, use);
  if (!sites.contains(name)) sites.emplace(name, serve_copy(kept(m), name, "clerk", "attendance"));
  return sites.at(name);
}

double answer_ms(std::uint16_t port, const std::string& request) {
  const auto started = std::chrono::steady_clock::now();
  const auto answer = bench_server::round_trip(port, request);
  if (answer.status() != "HTTP/1.1 200 OK")
    bench_server::give_up(fmt::format("{}: {}", answer.status(), answer.body().substr(0, 300)));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// The first answer to a target on its server, timed once and kept for every later run.
double first_ms(const Site& s, const std::string& target) {
  static std::map<std::pair<std::uint16_t, std::string>, double> first;
  const auto key = std::pair{s.port, target};
  if (!first.contains(key)) first[key] = answer_ms(s.port, bench_server::get(s.port, target, s.cookie));
  return first[key];
}

void timed(benchmark::State& state, const Site& s, const std::string& target) {
  state.counters["first_ms"] = first_ms(s, target);
  bench_server::each_ok(state, s.port, bench_server::get(s.port, target, s.cookie));
}

void grid_page(benchmark::State& state, const Month& m, int page) {
  timed(state, site(m, "grid"), fmt::format("/api/attendance/month-matrix?month=2024-03&page={}", page));
}

void day_board(benchmark::State& state, const Month& m) {
  const Site& s = site(m, "board");
  // The first date also reads the month's snapshot; the others find it kept.
  double later = 0;
  for (const char* date : kBoardDates) {
    const double ms = first_ms(s, fmt::format("/api/attendance/day?date={}", date));
    if (date != kBoardDates[0]) later = std::max(later, ms);
  }
  state.counters["other_dates_first_ms"] = later;
  timed(state, s, fmt::format("/api/attendance/day?date={}", kBoardDates[0]));
}

void BM_WorkbenchGridFirstPage(benchmark::State& state) { grid_page(state, kWorkbench, 1); }
void BM_WorkbenchGridLastPage(benchmark::State& state) { grid_page(state, kWorkbench, 10); }
void BM_WorkbenchDayBoard(benchmark::State& state) { day_board(state, kWorkbench); }
void BM_RosterGridFirstPage(benchmark::State& state) { grid_page(state, kRosters, 1); }
void BM_RosterGridLastPage(benchmark::State& state) { grid_page(state, kRosters, 10); }
void BM_RosterDayBoard(benchmark::State& state) { day_board(state, kRosters); }
BENCHMARK(BM_WorkbenchGridFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkbenchGridLastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkbenchDayBoard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RosterGridFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RosterGridLastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RosterDayBoard)->Unit(benchmark::kMillisecond);
void BM_FewRostersGridFirstPage(benchmark::State& state) { grid_page(state, kFewRosters, 1); }
void BM_FewRostersGridLastPage(benchmark::State& state) { grid_page(state, kFewRosters, 4); }
void BM_FewRostersDayBoard(benchmark::State& state) { day_board(state, kFewRosters); }
BENCHMARK(BM_FewRostersGridFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FewRostersGridLastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FewRostersDayBoard)->Unit(benchmark::kMillisecond);

void BM_CloseHistory(benchmark::State& state) {
  timed(state, site(kWorkbench, "grid"), "/api/attendance/period-close?month=2024-03");
  state.counters["versions"] = kCloseVersions;
}
BENCHMARK(BM_CloseHistory)->Unit(benchmark::kMillisecond);

// ---- the payroll month ----------------------------------------------------------------------

constexpr int kRunVersions = 12;
constexpr int kEmployee = 500;  // position and identity id of the employee whose payslips are read

void fill_payroll_month(db::Db& db) {
  bench_payroll::fill_month(db);
  if (auto r = payroll_runs::calculate_payroll_run(db, bench_payroll::kMonth, 1); !r) bench_server::give_up(r.error().text);
  must(db.exec("BEGIN"));
  must(db.run("UPDATE payroll_runs SET version=?1 WHERE month=?2", kRunVersions, bench_payroll::kMonth));
  for (int v = 1; v < kRunVersions; ++v)
    must(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by,reopen_reason) "
                "SELECT month,?1,'reopened',snapshot_json,snapshot_sha256,2,'更正加班' FROM payroll_runs WHERE month=?2 "
                "AND version=?3",
                v, bench_payroll::kMonth, kRunVersions));
  // Every other month of the year closed too, each with the month's snapshot.
  for (int m = 1; m <= 12; ++m)
    if (m != 3)
      must(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                  "SELECT ?1,1,'closed',snapshot_json,snapshot_sha256,1 FROM attendance_period_closes WHERE month=?2",
                  fmt::format("2025-{:02}", m), bench_payroll::kMonth));
  must(db.exec("UPDATE payroll_runs SET published_at='2025-03-05 10:00:00',published_by=1 WHERE status='approved'"));
  must(db.exec("COMMIT"));
  must(db.exec("ANALYZE"));
}

const bench_db::Folder& payroll_month() {
  static const bench_db::Folder folder = bench_db::cached("closed_month_payroll", "v1", fill_payroll_month);
  return folder;
}

const Site& payroll_site() {
  static const Site s = serve_copy(payroll_month(), "closed_month_payroll_served", "payclerk", "payroll");
  return s;
}

const Site& employee_site() {
  static const Site s = [] {
    const bench_db::Folder copy = bench_db::fresh_folder("closed_month_payslips");
    std::filesystem::copy_file(payroll_month().path, copy.path);
    Site site;
    {
      db::Db db = bench_db::open(copy.path);
      const auth::SessionLogin login = bench_server::sign_in(db, "employee", "attendance");
      must(db.run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,?2,?2)", login.principal.id,
                  kEmployee));
      site.cookie = bench_server::cookie_pair(login.cookie);
    }
    site.port = bench_server::serve(copy.path);
    bench_server::check(site.port != 0, "no listener");
    return site;
  }();
  return s;
}

void BM_PayrollRunsReviewTwelveVersions(benchmark::State& state) {
  timed(state, payroll_site(), fmt::format("/api/payroll/runs/review?month={}", bench_payroll::kMonth));
}
// The whole view the runs page reads: every version with its whole snapshot; and the same as a
// browser asks for it, taking gzip.
void BM_PayrollRunsTwelveVersions(benchmark::State& state) {
  timed(state, payroll_site(), fmt::format("/api/payroll/runs?month={}", bench_payroll::kMonth));
}
void BM_PayrollRunsTwelveVersionsGzip(benchmark::State& state) {
  const Site& s = payroll_site();
  std::string request = bench_server::get(s.port, fmt::format("/api/payroll/runs?month={}", bench_payroll::kMonth), s.cookie);
  request.insert(request.size() - 2, "Accept-Encoding: gzip\r\n");
  static const double first = answer_ms(s.port, request);
  state.counters["first_ms"] = first;
  bench_server::each_ok(state, s.port, request);
}
void BM_PayrollHealthYearClosed(benchmark::State& state) {
  timed(state, payroll_site(), fmt::format("/api/payroll/health?month={}", bench_payroll::kMonth));
}
void BM_SelfPayslipsTwelveMonths(benchmark::State& state) { timed(state, employee_site(), "/api/self/payslips"); }
BENCHMARK(BM_PayrollRunsReviewTwelveVersions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayrollRunsTwelveVersions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayrollRunsTwelveVersionsGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayrollHealthYearClosed)->Unit(benchmark::kMillisecond);

// ---- the workbench month paid ---------------------------------------------------------------

constexpr const char* kPaidMonth = "2024-03";

void fill_paid_workbench_month(db::Db& db) {
  fill_workbench_month(db);
  must(db.exec("BEGIN"));
  must(db.exec("UPDATE users SET employment_start='2020-01-01'"));
  bench_payroll::fill_pay_setup(db, kPaidMonth);
  must(db.exec("COMMIT"));
  must(db.exec("ANALYZE"));
}

struct Account {
  std::string headers;  // cookie and CSRF lines
  std::string cookie;
};

// A signed-in account of its own group holding `permissions`; an administrator when `admin`.
Account account(db::Db& db, const std::string& name, std::initializer_list<const char*> permissions, bool admin = false) {
  must(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES(?1,'x',?2)", name, admin ? "admin" : "viewer"));
  const std::int64_t id = db.last_insert_rowid();
  must(db.run("INSERT INTO auth_groups(name) VALUES(?1)", "g-" + name));
  const std::int64_t group = db.last_insert_rowid();
  must(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, group));
  for (const char* p : permissions)
    must(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group, p));
  auto login = auth::create_local_session(db, id, name, admin ? "admin" : "viewer");
  if (!login) bench_server::give_up(login.error().text);
  const std::string cookie = bench_server::cookie_pair(login->cookie);
  return {bench_server::session_headers(cookie, login->principal.csrf), cookie};
}

void BM_PaidWorkbenchMonthEveryStep(benchmark::State& state) {
  static const bench_db::Folder kept = bench_db::cached("closed_month_workbench_paid", "v1", fill_paid_workbench_month);
  const bench_db::Folder copy = bench_db::fresh_folder("closed_month_workbench_paid_served");
  std::filesystem::copy_file(kept.path, copy.path);
  Account a, b, admin, employee;
  {
    db::Db db = bench_db::open(copy.path);
    a = account(db, "pay-a", {"payroll"});
    b = account(db, "pay-b", {"payroll"});
    admin = account(db, "boss", {"payroll", "system", "attendance"}, true);
    employee = account(db, "employee", {"attendance"});
    must(db.run("INSERT INTO auth_account_people(account_id,user_no,person_id) SELECT a.id,?1,p.id FROM "
                "auth_accounts a,person_identity p WHERE a.username='employee' AND p.user_no=?1",
                kEmployee));
    const std::string close =
        db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE month=?1 AND status='closed'", kPaidMonth)
            ->value_or("");
    state.counters["close_mb"] = static_cast<double>(close.size()) / 1e6;
    state.counters["close_tree_mib"] = static_cast<double>(base::json::build_cost(close)) / (1 << 20);
  }
  const std::uint16_t port = bench_server::serve(copy.path);
  bench_server::check(port != 0, "no listener");
  const std::string month = fmt::format("month={}", kPaidMonth);
  // Each step answered 200 and, for a change, ok; its time kept under its name.
  const auto step = [&](const char* name, const std::string& request) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = bench_server::round_trip(port, request);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (answer.status() != "HTTP/1.1 200 OK" || answer.body().find("\"ok\":false") != std::string::npos)
      bench_server::give_up(fmt::format("{}: {}: {}", name, answer.status(), answer.body().substr(0, 300)));
    state.counters[name] = ms;
    return std::string(answer.body());
  };
  const auto get = [&](const Account& who, const std::string& target) { return bench_server::get(port, target, who.cookie); };
  const auto post = [&](const Account& who, const char* target, const std::string& body) {
    return bench_server::post(port, target, "application/x-www-form-urlencoded", body, who.headers);
  };
  for (auto _ : state) {
    const std::string calculated = step("calculate_ms", post(a, "/api/payroll/calculate", month));
    auto doc = base::json::parse(calculated);
    const base::json::Value* id_member = doc ? doc->find("id") : nullptr;
    bench_server::check(id_member && id_member->as_int64(), "no version id");
    const std::int64_t id = *id_member->as_int64();
    {
      db::Db db = bench_db::open(copy.path);
      const std::string version = db.query_text("SELECT snapshot_json FROM payroll_runs WHERE id=?1", id)->value_or("");
      state.counters["version_mb"] = static_cast<double>(version.size()) / 1e6;
      state.counters["version_tree_mib"] = static_cast<double>(base::json::build_cost(version)) / (1 << 20);
    }
    step("health_ms", get(a, "/api/payroll/health?" + month));
    step("review_ms", get(a, "/api/payroll/runs/review?" + month));
    step("runs_view_ms", get(a, "/api/payroll/runs?" + month));
    step("version_people_ms", get(a, fmt::format("/api/payroll/runs/people?id={}", id)));
    step("month_overview_ms", get(a, "/api/payroll/setup?" + month));
    step("approve_ms", post(b, "/api/payroll/approve", fmt::format("id={}", id)));
    step("sign_off_ms", post(b, "/api/payroll/publish-signoff",
                             "signer=%E9%99%B3%E6%9C%83%E8%A8%88&date=2024-04-05&note=%E5%B0%8D%E5%B8%B3&confirm=1"));
    step("publish_ms", post(b, "/api/payroll/publish", fmt::format("id={}", id)));
    step("own_payslips_ms", get(employee, "/api/self/payslips"));
    step("own_payslip_ms", get(employee, fmt::format("/api/self/payslip?run_id={}", id)));
    step("reopen_ms", post(admin, "/api/payroll/reopen", fmt::format("id={}&reason=%E7%8D%8E%E9%87%91%E8%A6%81%E6%9B%B4%E6%AD%A3", id)));
    step("month_check_ms", get(admin, "/api/attendance/month-exceptions?" + month));
    const std::string history = step("close_history_ms", get(admin, "/api/attendance/period-close?" + month));
    auto closes = base::json::parse(history);
    const base::json::Value* list = closes ? closes->find("history") : nullptr;
    bench_server::check(list && !list->array.empty() && list->array[0].find("id"), "no close");
    const std::int64_t close_id = list->array[0].find("id")->as_int64().value_or(0);
    step("close_snapshot_ms", get(admin, fmt::format("/api/attendance/period-close/snapshot?id={}", close_id)));
    step("close_reopen_ms", post(admin, "/api/attendance/period-close/reopen",
                                 fmt::format("id={}&reason=%E8%A3%9C%E7%99%BB%E6%89%93%E5%8D%A1", close_id)));
  }
  state.counters["people"] = kStaff;
}
BENCHMARK(BM_PaidWorkbenchMonthEveryStep)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SelfPayslipsTwelveMonths)->Unit(benchmark::kMillisecond);

}  // namespace
