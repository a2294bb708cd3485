// The two read-only exception views: the month check of the console (every person's records of
// the month, requests awaiting review, punches after a close, counts per kind) and the
// employee's own open exceptions, one row per day with the request the employee may file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/close/day_exceptions.h"
#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kPendingRequestStatus = "待覆核";

// The month view; `evaluated` holds the evaluated days of the month's dates from the first on,
// when the caller has evaluated them already (the close), else each date is evaluated here, some
// of them side by side on further connections when `connect` opens them (the answer is the same
// without).
base::Outcome<base::Document> month_exceptions_view(db::Db& db, std::string_view month,
                                                    const std::vector<std::vector<EvaluatedDay>>* evaluated = nullptr,
                                                    const db::Connect& connect = {});

// The month view's "counts" alone, worked out without building its records (the close's gate
// reads nothing else of the view).
base::Outcome<base::json::Value> month_exception_counts(
    db::Db& db, std::string_view month, const std::vector<std::vector<EvaluatedDay>>* evaluated = nullptr);

base::Outcome<base::Document> own_exceptions_view(db::Db& db, std::uint32_t user_no, std::string_view month);

}  // namespace attendance
