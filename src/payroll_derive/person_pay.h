// One person's derived pay lines of a month: recurring items, work pay of daily and hourly
// segments, overtime and holiday-work tiers, leave pay and deductions, the late and absence
// deductions, the attendance bonus and the pay-out of untaken annual leave at separation.
// Every amount is formed exactly in 128 bits and divided once per line, bucket or tally.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"
#include "payroll/payroll_period.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "payroll/payroll_rules.h"
#include "payroll_derive/close_index.h"

namespace payroll_derive {

// The price of one pay segment per minute.
struct PayRate {
  std::string_view unit_label;    // "月工資", "日薪" or "時薪"
  std::int64_t amount = 0;
  std::int64_t divisor = 1;       // minutes the amount pays for
  std::string_view divisor_text;  // "(240 × 60)", "480" or "60"
};

struct PersonPay {
  std::vector<base::json::Value> lines;
  std::vector<std::string> warnings;
  std::int64_t wage_base = 0;
};

// `close` is given only for a close of schema 3 or later. Reads the person's recurring items
// and, for a person leaving this month, the annual leave balance; writes nothing.
base::Outcome<PersonPay> compute_person_payroll(db::Db& db, std::string_view month, const CloseIndex* close,
                                                   std::uint32_t user_no, std::optional<std::int64_t> person_id,
                                                   const payroll::PayPeriod& period, std::string_view person_label,
                                                   const payroll::PayrollRules& rules);

namespace detail {
struct PersonWork;
}

// The same computation in three steps, for a run over many people: the start reads the recurring
// items, the derivation only reads the close and may run on any thread, the finish reads the
// annual leave balance of a leaver. compute_person_payroll is the three in a row. The close, the
// period and the rules must outlive the work.
struct PersonPayWork {
  PersonPay pay;
  std::unique_ptr<detail::PersonWork> work;  // none when nothing is derived from the close

  PersonPayWork();
  PersonPayWork(PersonPayWork&&) noexcept;
  PersonPayWork& operator=(PersonPayWork&&) noexcept;
  ~PersonPayWork();
};

base::Outcome<PersonPayWork> start_person_payroll(db::Db& db, std::string_view month, const CloseIndex* close,
                                                     std::uint32_t user_no, std::optional<std::int64_t> person_id,
                                                     const payroll::PayPeriod& period, std::string_view person_label,
                                                     const payroll::PayrollRules& rules);
base::Outcome<void> derive_person_payroll(PersonPayWork& work);
base::Outcome<PersonPay> finish_person_payroll(db::Db& db, PersonPayWork work);

// 0 for every key not starting "overtime:"; else 1000 + 10 × tier + min(numerator, 9).
std::int64_t pay_line_rank(const base::json::Value& line);

}  // namespace payroll_derive
