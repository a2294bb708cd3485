// Approval and withdrawal of official table versions. Activation names the first pay month
// from which a version applies; the previously active version of its key stays as `superseded`
// and keeps serving the months before. Revocation is final, and refused while an approved
// payroll run has used the version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

// POST /api/payroll/sources/activate, in a BEGIN IMMEDIATE transaction of its own;
// `applicable_from` is a first day of a month, "YYYY-MM-01".
base::Outcome<void> activate_payroll_source(db::Db& db, std::int64_t version_id, std::string_view applicable_from,
                                      std::int64_t actor);

// POST /api/payroll/sources/revoke, inside the caller's BEGIN IMMEDIATE transaction; the reason
// is kept, trimmed, in the audit row only.
base::Outcome<void> revoke_payroll_source(db::Db& db, std::int64_t version_id, std::string_view reason, std::int64_t actor);

// The earliest month of an approved run that used the version. A snapshot that is not JSON, or
// whose `source_versions` cannot be read, counts as having used it.
base::Outcome<std::optional<std::string>> first_approved_month_using(db::Db& db, std::int64_t version_id);

}  // namespace payroll
