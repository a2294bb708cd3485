// A payroll month for the trial-run tests: staff with identities and employment dates, pay
// profiles, the seven official tables as approved synthetic versions, the month's attendance
// close, one-off and recurring items, the template selection and finalized runs of other months.
// Every writer goes straight to the tables, as the stores would have left them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "db/sqlite.h"
#include "support/close_snapshot.h"

namespace testing_support {

// Grades of the synthetic tables: labour and health 30,300 and 45,800; pension 30,300, 45,800.
// Withholding: nothing up to 30,000, 1,500 up to 88,500, 2,010 from 88,501 (the no-dependents
// cutoff) and 3,000 up to 200,000 with no open top row.
inline constexpr std::int64_t kLowGrade = 30'300;
inline constexpr std::int64_t kHighGrade = 45'800;
inline constexpr std::int64_t kWithholdingCutoff = 88'501;

struct PayProfile {
  std::uint32_t user_no = 0;
  std::string effective_from;
  std::int64_t base_salary = 30'000;
  std::string pay_type = "monthly";
  std::int64_t daily_rate = 0;
  std::int64_t hourly_rate = 0;
  std::int64_t labor_wage = kLowGrade;
  std::int64_t health_wage = kLowGrade;
  std::int64_t pension_wage = kLowGrade;
  std::int64_t disaster_wage = kLowGrade;
  std::int64_t disaster_rate_bp = 21;
  std::int64_t health_dependents = 0;
  std::int64_t tax_dependents = 0;
  std::string withholding_method = "table";
  std::string tax_residency = "resident";
  std::string health_status = "standard";
  std::string labor_status = "standard";
  std::string pension_status = "standard";
  double employer_pension_rate = 6;
  double voluntary_pension_rate = 0;
  std::string insured_from;
  bool included = true;
  std::string exception_note;
};

struct PayItem {
  std::uint32_t user_no = 0;
  std::string kind = "earning";
  std::string label = "獎勵";
  std::int64_t amount = 0;
  std::string payment_date;  // empty: the month's 10th
  std::string withholding_method = "monthly_table";
  bool nhi_company_salary = false;
  bool nhi_employee_bonus = false;
  std::string adjustment_target;
  std::string origin = "manual";
  std::string month;  // empty: the fixture's month
  std::string note = "當月一次性項目";
};

class PayrollMonth {
 public:
  PayrollMonth(db::Db& db, std::string month) : db_(db), month_(std::move(month)) {}

  const std::string& month() const { return month_; }

  // A staff member with a live identity; returns the identity id.
  std::int64_t staff(std::uint32_t user_no, const std::string& name, const std::string& start,
                     const std::string& end = "");
  // Retires the position's live identity (the position changed occupant).
  void retire(std::uint32_t user_no);

  std::int64_t profile(const PayProfile& p);  // returns the version id
  std::int64_t item(const PayItem& i);        // returns the item id
  void recurring(std::int64_t person_id, const std::string& kind, const std::string& label, std::int64_t amount);

  // The seven synthetic tables, approved and applicable from the day given.
  void activate_tables(const std::string& applicable_from = "2020-01-01");
  void select_template(const std::string& code);
  void minimum_wage(const std::string& from, std::int64_t monthly, std::int64_t hourly);

  // The month's close in force (its month is set to the fixture's); returns the row id.
  std::int64_t close(CloseSnapshotFixture snapshot, std::int64_t version = 1);

  // A run of another month stored with its digest.
  void run(const std::string& month, const std::string& status, const std::string& snapshot_json,
           std::int64_t version = 1);
  // A finalized run of another month whose one entry carries the lines given.
  void approved_run_with_items(const std::string& month, std::uint32_t user_no, std::optional<std::int64_t> person_id,
                               const std::string& name, base::json::Array items, std::int64_t version = 1);

 private:
  db::Db& db_;
  std::string month_;
};

}  // namespace testing_support
