// Payroll's own refusal kinds, which its callers tell apart; each is answered as the general kind
// it stands on.
#pragma once

#include "base/refusal.h"

namespace payroll {

// The change would alter a month whose payroll run is approved.
inline constexpr base::OwnKind kMonthApproved{base::RefusalKind::conflict, 1};
// No official rate-table version may be used for the month.
inline constexpr base::OwnKind kSourceUnusable{base::RefusalKind::conflict, 2};
// An official table could not be fetched, read or accepted.
inline constexpr base::OwnKind kOfficialSource{base::RefusalKind::outside_source, 1};
// An amount left the signed 64-bit range; the trial run stops.
inline constexpr base::OwnKind kAmountOverflow{base::RefusalKind::invalid_input, 1};

}  // namespace payroll
