// The pay derivation of 1,000 people from one attendance close of 31,000 daily rows with
// overtime, leave and lateness on many days; the snapshot is parsed once, outside the timing.
// Each person has two recurring items and leaves at month end, so the balance is read too.
//
//   build/release/person_pay_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "payroll/payroll_rules.h"
#include "payroll_derive/person_pay.h"

namespace {

namespace json = base::json;

// Times the pay derivation over a database and a snapshot that use the same person numbers. fill()
// stores people, recurring items and leave balances; snapshot_text() writes the attendance close
// for those people as JSON text; BM_DeriveMonth parses it, indexes it and derives each person in
// turn. The folder and the parsed value are static, so repeated calls of the benchmark function
// share them, while the connection, rules and pay period are set up per call, ahead of the timed
// loop.
constexpr int kPeople = 1000;
constexpr int kDays = 31;

std::string snapshot_text() {
  json::Array rows, requests, ytd;
  for (int p = 1; p <= kPeople; ++p) {
    for (int d = 1; d <= kDays; ++d) {
      const int weekday = (d + 5) % 7;  // 2025-03-01 is a Saturday
      json::Object row;
      row["user_no"] = p;
      row["person_id"] = p;
      row["name"] = fmt::format("員工{}", p);
      row["date"] = fmt::format("2025-03-{:02}", d);
      row["engine"] = "workbench_v1";
      row["day_type"] = weekday == 6 ? "regular_off" : weekday == 5 ? "rest" : d == 5 ? "holiday" : "weekday";
      row["scheduled_minutes"] = weekday >= 5 ? 0 : 480;
      row["actual_worked_minutes"] = weekday >= 5 ? (d % 2 ? 300 : 0) : 470;
      row["observed_minutes"] = 540;
      // Adding p shifts the chosen days from one person to the next. Person 1 has 150 approved
      // minutes on days 2, 5, 8 and so on to 29, ten days in all; person 2 starts on day 1.
      row["overtime_approved_minutes"] = (d + p) % 3 == 0 ? 150 : 0;
      row["overtime_approved_observed_overlap_minutes"] = 120;
      // The steps of 3, 5, 7 and 11 share no factor, so the cases also meet on one day: for person
      // 1, day 14 has both overtime and 12 late minutes.
      row["late_minutes"] = (d + p) % 5 == 0 ? 12 : 0;
      row["early_minutes"] = (d + p) % 7 == 0 ? 8 : 0;
      row["absent_minutes"] = (d + p) % 11 == 0 ? 60 : 0;
      row["exception_acked"] = json::Array{json::Value("late_early")};
      rows.emplace_back(std::move(row));
    }
    for (const char* type : {"sick", "personal", "annual"}) {
      json::Object req;
      req["user_no"] = p;
      req["person_id"] = p;
      req["leave_type"] = type;
      // Equals the two 480-minute days listed below; change the total and the list together.
      req["minutes"] = 960;
      req["start_date"] = "2025-03-10";
      req["days"] = json::Array{json::Object{{"minutes", 480}, {"work_date", "2025-03-10"}},
                                json::Object{{"minutes", 480}, {"work_date", "2025-03-11"}}};
      requests.emplace_back(std::move(req));
    }
    ytd.emplace_back(json::Object{{"minutes", json::Object{{"annual", 480}, {"menstrual", 0}, {"sick", 4000}}},
                                  {"person_id", p},
                                  {"user_no", p}});
  }
  json::Object leave{{"day_minutes", 480}, {"requests", std::move(requests)}, {"year_to_date", std::move(ytd)}};
  return json::dump(json::Object{{"daily_rows", std::move(rows)}, {"leave", std::move(leave)}, {"schema", 4}});
}

void fill(db::Db& db) {
  bench_db::must(db.exec("BEGIN"));
  for (int p = 1; p <= kPeople; ++p) {
    bench_db::must(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", p, fmt::format("員工{}", p)));
    // The id is bound to the same ?1 as user_no. The snapshot rows and the p, p arguments of the
    // derivation rely on the two numbers being equal.
    bench_db::must(db.run("INSERT INTO person_identity(id,user_no,created_at) VALUES(?1,?1,'2024-01-01 00:00:00')", p));
    // The two items take opposite flags: the 2400 meal item has counts_as_wage and
    // prorate_on_partial_month at 1, the 300 deduction has both at 0.
    bench_db::must(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,"
                          "prorate_on_partial_month,from_month,created_by) VALUES(?1,'meal','伙食津貼',2400,1,1,'2025-01',1),"
                          "(?1,'deduction','福利金',300,0,0,'2025-01',1)",
                          p));
    bench_db::must(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,"
                          "updated_by) VALUES(?1,2025,'annual',10,1.5,1)",
                          p));
  }
  bench_db::must(db.exec("COMMIT"));
}

void BM_DeriveMonth(benchmark::State& state) {
  // Once per process: a path may only be created by its first open.
  static const bench_db::Folder folder = bench_db::filled("person_pay", fill);
  static const json::Value parsed = [] {
    auto v = json::parse(snapshot_text());
    if (!v) std::abort();
    return std::move(*v);
  }();
  db::Db db = bench_db::open(folder.path);
  auto rules = payroll::load_payroll_rules(db);
  if (!rules) std::abort();
  rules->attendance_bonus_amount = 2000;
  rules->late_early_deduct = true;
  rules->absent_deduct = true;
  rules->late_bonus_method = "prorate";
  payroll::PayPeriod period;
  payroll::PaySegment monthly;
  monthly.pay_type = "monthly";
  monthly.base_salary = 36000;
  monthly.pay_days = 15;
  monthly.from = *base::parse_ymd("2025-03-01");
  // Copied from the monthly segment, so base_salary and pay_days carry over; only the pay type,
  // rate and start date differ.
  payroll::PaySegment hourly = monthly;
  hourly.pay_type = "hourly";
  hourly.rate = 200;
  hourly.from = *base::parse_ymd("2025-03-16");
  period.segments = {monthly, hourly};
  // The pay_days of the two segments add up to this, 15 + 15 = 30, although work_to is the 31st.
  period.employed_days = 30;
  period.full_month = true;
  period.separation = true;
  period.work_from = monthly.from;
  period.work_to = *base::parse_ymd("2025-03-31");
  std::size_t lines = 0;
  for (auto _ : state) {
    // Built inside the loop, so each iteration pays for one index shared by 1,000 derivations.
    const payroll_derive::CloseIndex index = payroll_derive::index_close_snapshot(parsed);
    for (std::uint32_t p = 1; p <= kPeople; ++p) {
      auto pay = payroll_derive::compute_person_payroll(db, "2025-03", &index, p, p, period, "員工", *rules);
      if (!pay) std::abort();
      lines += pay->lines.size();
    }
  }
  benchmark::DoNotOptimize(lines);
  state.counters["people"] = kPeople;
  // lines grows over every iteration, so it is divided by people times iterations.
  state.counters["lines_per_person"] = static_cast<double>(lines) / (kPeople * state.iterations());
}
BENCHMARK(BM_DeriveMonth)->Unit(benchmark::kMillisecond);

}  // namespace
