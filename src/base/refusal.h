// How an operation says no: the kind of refusal and the text the user reads. Every domain
// operation that can refuse returns one of these instead of throwing; a route answers it through
// http::refusal_answer, whose status the kind picks unless the route fixes one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace base {

enum class RefusalKind : int {
  invalid_input = 0,  // a value outside what the operation accepts
  not_found = 1,      // the row the request names does not exist (or is no longer pending)
  conflict = 2,       // the stored state does not allow it now: changed meanwhile, in use, already done
  forbidden = 3,      // the caller may not do this
  storage = 4,        // the database failed; the text is its own
  unavailable = 5,    // what the operation needs outside the database (a card machine, a file, a peer) failed
  // Payroll's own kinds, which its callers tell apart.
  month_approved = 6,   // the change would alter a month whose payroll run is approved
  source_unusable = 7,  // no official rate-table version may be used for the month
  stored_invalid = 8,   // a stored document no longer fits what it must hold
  official_source = 9,  // an official table could not be fetched, read or accepted
  amount_overflow = 10, // an amount left the signed 64-bit range; the trial run stops
};

struct Refusal {
  RefusalKind kind = RefusalKind::storage;
  std::string text;
};

template <class T>
using Outcome = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(RefusalKind kind, std::string_view text) {
  return std::unexpected(Refusal{kind, std::string(text)});
}

}  // namespace base
