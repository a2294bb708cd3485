// The occupational-accident premium rate that the insurance office approved for the company, in
// hundredths of a per cent. A pay profile that sets no rate of its own (0) is computed with it, so
// the rate is typed once for everybody and a person's own rate still overrides it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

inline constexpr std::string_view kCompanyDisasterRateKey = "payroll_company_disaster_rate_bp";

// The company's rate, 0 when none is set (or the stored text is not a rate).
base::Outcome<std::int64_t> company_disaster_rate_bp(db::Db& db);

// GET /api/payroll/company-disaster-rate: {"ok":true,"rate_bp":21}, or "rate_bp":null when none is set.
base::Outcome<base::Document> company_disaster_rate_json(db::Db& db);

// POST /api/payroll/company-disaster-rate/save, inside the caller's transaction: the rate as sent,
// 1 to 200 sets it, empty clears it; the message to show or the refusal.
base::Outcome<std::string> save_company_disaster_rate(db::Db& db, std::string_view rate_bp, std::int64_t actor);

}  // namespace payroll
