// Labour insurance, health insurance, labour pension and occupational-accident amounts of one
// person in a trial run. Labour and health shares are read from the month's official share
// tables by the insured wage; the pension and the accident premium are computed from the
// person's rates, each amount with one division rounded half away from zero. Every refusal
// stops the whole trial run with its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace payroll {

// What the trial run hands over for one person: statuses and rates of the pay profile, insured
// wages of the grade profile.
struct InsuranceInputs {
  std::string name;  // names the person in messages
  std::string labor_status;
  std::string health_status;
  std::string pension_status;
  std::string work_time_type;
  std::int64_t health_dependents = 0;
  double employer_pension_rate = 6;   // percent
  double voluntary_pension_rate = 0;  // percent
  std::int64_t disaster_rate_bp = 0;  // hundredths of a percent
  std::int64_t labor_wage = 0;
  std::int64_t health_wage = 0;
  std::int64_t pension_wage = 0;
  std::int64_t disaster_wage = 0;
};

// The payload texts of the month's approved tables. A scheme that does not apply to the person
// never reads its tables.
struct InsuranceTables {
  std::string_view labor_grade;
  std::string_view labor_share;
  std::string_view labor_pension_grade;
  std::string_view health_grade;
  std::string_view health_share;
};

struct InsuranceAmounts {
  std::int64_t labor_employee = 0;
  std::int64_t labor_employer = 0;
  std::int64_t health_employee = 0;
  std::int64_t health_employer = 0;
  std::int64_t pension_base = 0;
  std::int64_t pension_employer = 0;
  std::int64_t pension_voluntary = 0;
  std::int64_t disaster_employer = 0;
  std::int64_t disaster_insured_wage = 0;  // the accident wage used; 0 when that cover does not apply
};

// Before the person's pay lines: the accident settings are present and in range, and every
// insured wage of an applying scheme is a grade of the month's tables.
base::Outcome<void> check_insurance_grades(const InsuranceInputs& in, const InsuranceTables& tables);

// After the pay lines: the eight amounts, with `insured_days` on the 30-day basis and whether the
// month's health premium is charged at all.
base::Outcome<InsuranceAmounts> compute_insurance_contributions(const InsuranceInputs& in, const InsuranceTables& tables,
                                                          std::int64_t insured_days, bool health_charged);

}  // namespace payroll
