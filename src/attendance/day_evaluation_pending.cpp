#include "attendance/day_evaluation.h"

namespace attendance {

// Until the workbench evaluates days, every person-day is the roster model's.
std::expected<std::optional<base::json::Value>, std::string> evaluate_day(db::Db&, std::uint32_t, base::Date) {
  return std::optional<base::json::Value>{};
}

}  // namespace attendance
