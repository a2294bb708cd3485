// Payroll says no with the system's one refusal; its own kinds are in payroll_kinds.h.
#pragma once

#include "base/refusal.h"
#include "payroll/payroll_kinds.h"
#include "db/sqlite.h"

namespace payroll {

using base::Outcome;
using base::Refusal;
using base::RefusalKind;
using base::refuse;

}  // namespace payroll
