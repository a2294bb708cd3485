// Payroll says no with the system's one refusal; its own kinds (an approved month, an unusable
// rate-table source, a stored document that no longer fits, an official source, an amount
// overflow) are among base::RefusalKind so that its callers can still tell them apart.
#pragma once

#include "base/refusal.h"
#include "db/sqlite.h"

namespace payroll {

using base::Outcome;
using base::Refusal;
using base::RefusalKind;
using base::refuse;

}  // namespace payroll
