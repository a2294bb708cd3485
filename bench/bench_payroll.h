// A payroll month for the payroll benchmarks: 1,000 people with an attendance close of 31,000
// daily rows, a one-off bonus and a company-salary earning each, the seven official tables, and
// twelve earlier months of approved runs (each a full month's document) to read for their bonuses
// and payments into this month.
#pragma once

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "crypto/sha256.h"
#include "payroll_runs/trial_run.h"

namespace bench_payroll {

namespace json = base::json;

// User numbers and identity ids both run from 1 to this, in the attendance close as well as in the
// register, so the three fills below have to keep the same range.
inline constexpr int kPeople = 1000;
// The length of kMonth. close_text writes the year and month into its dates as literal text, so a
// change of month has to touch both constants and that text.
inline constexpr int kDays = 31;
inline constexpr const char* kMonth = "2025-03";

// One official table under its source key; the payload is stored as raw text, JSON for the labor
// tables and CSV for the health and withholding ones.
struct Table {
  const char* key;
  const char* payload;
};
// Cut down to the few rows this staff needs: the insured wage of 30,300 in every profile has its
// own row in the grade and share tables, and the 36,000 base salary lies in the first withholding
// bracket. Amounts appear both as plain numbers and as quoted text with thousands separators.
inline const Table kTables[] = {
    {"labor_grade", R"([{"月投保薪資":"30,300"},{"月投保薪資":45800}])"},
    {"labor_share", R"([{"投保薪資":"30,300","勞工應負擔保費金額":758,"單位應負擔保費金額":"2,652"},)"
                    R"({"投保薪資":45800,"勞工應負擔保費金額":1145,"單位應負擔保費金額":4008}])"},
    {"labor_disaster_rate", R"([{"行業別":"其他","費率":"0.21%"}])"},
    {"labor_pension_grade",
     R"([{"實際工資/執行業務所得":"30,001元至30,300元","月提繳工資金額/月提繳執行業務所得金額":"30,300"},)"
     R"({"實際工資/執行業務所得":"45,001元至45,800元","月提繳工資金額/月提繳執行業務所得金額":"45,800"}])"},
    {"health_grade", "月投保金額,級距\n\"30,300\",1\n45800,2\n"},
    {"health_share",
     "月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,投保單位負擔金額\n"
     "\"30,300\",470,940,1410,1880,1458\n45800,710,1420,2130,2840,2204\n"},
    {"withholding_table",
     "每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人\n\"30,001~88,500\",\"1,500\",0\n"
     "\"88,501~89,000\",\"2,010\",0\n\"89,001~200,000\",\"3,000\",\"2,100\"\n"},
};

// The snapshot text of the attendance close, one row per person and day, ordered by person and
// then by date.
inline std::string close_text() {
  json::Array rows;
  for (int p = 1; p <= kPeople; ++p)
    for (int d = 1; d <= kDays; ++d) {
      const int weekday = (d + 5) % 7;  // 2025-03-01 is a Saturday
      json::Object row;
      row["user_no"] = p;
      row["person_id"] = p;
      row["date"] = fmt::format("2025-03-{:02}", d);
      row["engine"] = "workbench_v1";
      row["day_type"] = weekday == 6 ? "regular_off" : weekday == 5 ? "rest" : "weekday";
      row["scheduled_minutes"] = weekday >= 5 ? 0 : 480;
      row["actual_worked_minutes"] = weekday >= 5 ? 0 : 480;
      row["observed_minutes"] = weekday >= 5 ? 0 : 540;
      // Two hours on every third day, shifted by person: person 1 gets days 2, 5, up to 29 (ten
      // days), person 2 gets days 1, 4, up to 31 (eleven).
      row["overtime_approved_minutes"] = (d + p) % 3 == 0 ? 120 : 0;
      rows.emplace_back(std::move(row));
    }
  // Both leave lists are empty, so nobody has a leave request in this month.
  json::Object leave{{"day_minutes", 480}, {"requests", json::Array{}}, {"year_to_date", json::Array{}}};
  return json::dump(json::Object{{"daily_rows", std::move(rows)}, {"leave", std::move(leave)}, {"schema", 4}});
}

// The seven official tables, and for each position from 1 to kPeople (staff hired long before,
// each with a live identity) a pay profile (every tenth hourly), a wage-counted meal allowance,
// and the month's one-off bonus and company-salary earning.
inline void fill_pay_setup(db::Db& db, const char* month) {
  // The stored hash is taken over the very text stored as payload; an edit to a table needs no
  // other change.
  for (const Table& t : kTables)
    bench_db::must(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,"
                          "record_count,applicable_from,status,reviewed_by,reviewed_at) "
                          "VALUES(?1,'t','u',?2,?3,1,'2020-01-01','active',1,'2020-01-01 09:00:00')",
                          t.key, std::string(t.payload), crypto::sha256_hex(t.payload)));
  for (int p = 1; p <= kPeople; ++p) {
    // Positions 10, 20, up to 1000 are hourly: 100 people with a rate of 200 and no base salary,
    // the other 900 with 36,000 and no rate.
    const bool hourly = p % 10 == 0;
    bench_db::must(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,pay_type,hourly_rate,"
                          "labor_wage,disaster_wage,health_wage,pension_wage,tax_residency,disaster_rate_bp,created_by) "
                          "VALUES(?1,'2020-01-01',?2,?3,?4,30300,30300,30300,30300,'resident',21,1)",
                          p, hourly ? 0 : 36000, hourly ? "hourly" : "monthly", hourly ? 200 : 0));
    // The person id is looked up from the live identity. Without one the SELECT yields no row and
    // the statement still succeeds, so the allowance would be missing without an abort.
    bench_db::must(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,"
                          "prorate_on_partial_month,from_month,created_by) SELECT id,'meal','伙食津貼',2400,1,1,"
                          "'2020-01',1 FROM person_identity WHERE user_no=?1 AND retired_at IS NULL",
                          p));
    // Two rows from one pair of parameters; for 2025-03 the payment dates become 2025-03-25 and
    // 2025-03-10.
    bench_db::must(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,"
                          "nhi_company_salary,nhi_employee_bonus,created_by) VALUES(?1,?2,'bonus','季獎金',50000,'季末',"
                          "?1||'-25','nonmonthly_5',1,1,1),(?1,?2,'earning','專案獎金',3000,'專案',?1||'-10',"
                          "'monthly_table',1,0,1)",
                          month, p));
  }
}

inline void fill_month(db::Db& db) {
  bench_db::must(db.exec("BEGIN"));
  for (int p = 1; p <= kPeople; ++p) {
    bench_db::must(db.run("INSERT INTO users(user_no,name,employment_start) VALUES(?1,?2,'2020-01-01')", p,
                          fmt::format("員工{}", p)));
    // The id is set explicitly to the user number, because close_text writes the same number into
    // user_no and person_id.
    bench_db::must(db.run("INSERT INTO person_identity(id,user_no,created_at) VALUES(?1,?1,'2020-01-01 00:00:00')", p));
  }
  // Runs after the identities are in, since the meal allowances are selected from them.
  fill_pay_setup(db, kMonth);
  const std::string close = close_text();
  bench_db::must(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                        "VALUES(?1,1,'closed',?2,?3,1)",
                        kMonth, close, crypto::sha256_hex(close)));
  bench_db::must(db.exec("COMMIT"));

  // Twelve earlier months, each finalized with a whole month's document.
  auto doc = payroll_runs::payroll_trial_run(db, kMonth);
  // Without this document there is nothing to store in the earlier months, so the setup ends here
  // with the reason printed.
  if (!doc) {
    std::fprintf(stderr, "setup run failed: %s\n", doc.error().text.c_str());
    std::abort();
  }
  // Serialized once, before any approved run is inserted here; all twelve earlier months share
  // this text, so their snapshots carry the figures of kMonth.
  const std::string text = payroll_runs::payroll_snapshot_text(*doc);
  bench_db::must(db.exec("BEGIN"));
  for (int m = 0; m < 12; ++m) {
    // The twelve months just before 2025-03: m 0 and 1 give 2025-01 and 2025-02, m 2 to 11 give
    // 2024-03 to 2024-12.
    const std::string month = m < 2 ? fmt::format("2025-{:02}", m + 1) : fmt::format("2024-{:02}", m + 1);
    bench_db::must(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                          "VALUES(?1,1,'approved',?2,?3,1)",
                          month, text, crypto::sha256_hex(text)));
  }
  bench_db::must(db.exec("COMMIT"));
}

}  // namespace bench_payroll
