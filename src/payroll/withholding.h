// What the employer withholds from a person's pay and what health insurance adds on top of the
// regular premium: the tax-exempt meal and overtime parts, the monthly withholding (by the
// official table or at 5 %), the 5 % withholding of non-monthly payments per payment date, the
// employee's supplementary premium on bonuses above four times the insured amount, and the
// person's share of the employer's supplementary premium base. Every division rounds half away
// from zero once; every sum is checked, and an overflow stops the trial run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"
#include "payroll/official_tables.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// A payment of another month's finalized run that falls into this month and counts toward
// the employer's supplementary premium.
struct CrossMonthCompanySalary {
  std::string run_month;
  std::string name;
  std::int64_t user_no = 0;
  std::optional<std::int64_t> person_id;
  std::int64_t amount = 0;
};

// A bonus of another month's finalized run that counts toward the employee's premium.
struct PriorBonus {
  std::optional<std::int64_t> person_id;
  std::string payment_date;
  std::string run_month;
  std::int64_t user_no = 0;
  std::int64_t amount = 0;
};

// The month's withholding table, read once for the whole run.
struct WithholdingTable {
  CsvTable table;
  std::int64_t cutoff = 0;  // the no-dependents column's first taxed salary
};
base::Outcome<WithholdingTable> read_withholding_table(std::string_view payload);

// What these steps read of one computed person.
struct TaxPerson {
  std::string label;  // names the person in messages
  std::uint32_t user_no = 0;
  std::optional<std::int64_t> person_id;
  std::string withholding_method;  // "table" or "five_percent"
  std::int64_t tax_dependents = 0;
  std::int64_t base_salary = 0;
  std::int64_t pension_voluntary = 0;
  std::int64_t health_wage = 0;
  std::string health_status;
  bool health_charged = false;
  const base::json::Array* items = nullptr;
};

struct TaxExempt {
  base::json::Value document;  // {"meal":{…},"overtime":{…}}
  std::int64_t amount = 0;     // meal exempt + overtime exempt
};
base::Outcome<TaxExempt> compute_tax_exempt(const TaxPerson& person);

struct Withholding {
  std::int64_t monthly_taxable = 0;
  std::int64_t monthly = 0;
  std::int64_t nonmonthly = 0;
  std::int64_t total = 0;
};
base::Outcome<Withholding> compute_withholding(const TaxPerson& person, std::int64_t tax_exempt, const WithholdingTable& table,
                                         std::vector<std::string>& warnings);

struct BonusPremium {
  std::int64_t base = 0;
  std::int64_t employee = 0;
};
// Reads the person's employment end and the insured amount of each payment month.
base::Outcome<BonusPremium> compute_bonus_supplementary_premium(db::Db& db, const TaxPerson& person, std::string_view month,
                                                          const std::vector<PriorBonus>& prior,
                                                          std::vector<std::string>& warnings);

// The month's employer premium base as it grows person by person.
struct EmployerPremium {
  std::vector<CrossMonthCompanySalary> carry_in;  // in the order found; each taken at most once
  std::vector<bool> taken;
  // Positions in carry_in by the record's identity, or by its position when it has none; made
  // at the first person, since a month can carry in thousands of payments.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_person_id;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_user_no;
  bool indexed = false;
  std::int64_t base = 0;
  std::int64_t carried_total = 0;
  bool complete = true;  // false once anyone of the month is excluded
};

struct CompanySalary {
  std::int64_t salary = 0;
  std::int64_t deferred = 0;
  std::int64_t carry_in = 0;
  std::int64_t paid_total = 0;
};
base::Outcome<CompanySalary> compute_company_supplementary_salary(const TaxPerson& person, std::int64_t tax_exempt,
                                                            std::string_view month, EmployerPremium& premium,
                                                            std::vector<std::string>& warnings);

// After the last person: the leftover carried-in payments join the base (with a warning each),
// and the premium is taken on the base when it is positive.
struct EmployerPremiumTotals {
  std::int64_t carried_total = 0;
  std::int64_t base = 0;     // max(base, 0)
  std::int64_t premium = 0;
};
base::Outcome<EmployerPremiumTotals> finish_employer_premium(EmployerPremium& premium, std::string_view month,
                                                       std::vector<std::string>& warnings);

}  // namespace payroll
