// The publishing sign-off of payroll (`payroll_publish_signoff_v1`): who signed that approved
// versions may be shown to employees. Read here for the runs view; a value without a signer
// counts as no sign-off.
#pragma once

#include <optional>

#include "base/json.h"
#include "db/sqlite.h"

namespace payroll {

inline constexpr std::string_view kPublishSignoffKey = "payroll_publish_signoff_v1";

// The stored sign-off unchanged, or none when missing, not JSON or without a non-empty `signer`.
db::Result<std::optional<base::json::Value>> read_publish_signoff(db::Db& db);

}  // namespace payroll
