// A person's pay month split into pay segments on the 30-day basis: which days are paid under
// which profile version, what the monthly base pay comes to, whose insured amounts apply, how
// many days the person is insured and whether health insurance is charged this month.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/parse.h"
#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

inline constexpr std::string_view kNoHireDateText =
    "尚未設定到職日，無法判斷本月在職天數；請在人員資料補上到職日";

// One run of days paid under the same terms.
struct PaySegment {
  std::string pay_type;  // "monthly", "daily" or "hourly"
  std::int64_t pay_days = 0;
  std::int64_t base_salary = 0;
  std::int64_t amount = 0;  // the monthly base pay of the segment
  std::int64_t rate = 0;
  std::int64_t profile_id = 0;  // the first version of the run
  base::Date from{};
  base::Date to{};
};

struct PayPeriod {
  std::vector<PaySegment> segments;
  base::json::Value document;  // kept as the person's `period`
  std::int64_t employed_days = 0;
  std::int64_t base_salary = 0;  // the sum of the segments' amounts
  std::int64_t profile_id = 0;   // in force on the last work day
  std::int64_t grade_profile_id = 0;
  std::int64_t insured_days = 0;
  base::Date work_from{};
  base::Date work_to{};
  bool full_month = false;
  bool health_charged = false;
  bool separation = false;
  bool leave_prepaid = false;
};

// The person cannot be computed this month; the trial run lists them as left out.
struct PeriodLeftOut {
  std::optional<std::int64_t> profile_id;
  std::string reason;
};

// No version is in force on the last work day: the person is skipped and counted.
struct NoPayProfile {};

using PeriodResult = std::variant<PayPeriod, PeriodLeftOut, NoPayProfile>;

// Reads the employment dates, the live versions and the month override of the person; a
// refusal (bad month, database failure, an amount outside 64 bits) stops the trial run.
base::Outcome<PeriodResult> split_payroll_period(db::Db& db, std::uint32_t user_no, std::string_view month);

// Exactly "monthly".
bool is_monthly_pay(std::string_view pay_type);

// amount × days ÷ 30 rounded half away from zero for fewer than 30 days; the amount itself
// otherwise. None when the quotient does not fit 64 bits.
std::optional<std::int64_t> prorate_by_30(std::int64_t amount, std::int64_t days);

std::string date_text(base::Date d);  // "YYYY-MM-DD"

// The key for the first segment, "key@YYYY-MM-DD" (the segment's first day) for the others.
std::string segment_line_key(std::string_view key, const std::vector<PaySegment>& segments, std::size_t index);
// The label alone for a one-segment month, else "label（M/D 起）".
std::string segment_line_label(std::string_view label, const std::vector<PaySegment>& segments, std::size_t index);

}  // namespace payroll
