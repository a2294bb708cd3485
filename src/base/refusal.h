// How an operation says no: the kind of refusal and the text the user reads. Every domain
// operation that can refuse returns one of these instead of throwing; a route answers it through
// http::refusal_answer, whose status the kind picks unless the route fixes one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace base {

enum class RefusalKind : int {
  invalid_input = 0,   // a value outside what the operation accepts
  not_found = 1,       // the row the request names does not exist (or is no longer pending)
  conflict = 2,        // the stored state does not allow it now: changed meanwhile, in use, already done
  forbidden = 3,       // the caller may not do this
  storage = 4,         // the database failed; the text is its own
  unavailable = 5,     // what the operation needs outside the database (a card machine, a file, a peer) failed
  stored_invalid = 6,  // a stored document no longer fits what it must hold
  outside_source = 7,  // an outside source answered, but what it gave could not be read or accepted
};

// A folder's own kinds, which its callers tell apart, each stand on one of the kinds above and are
// answered as it is: own_kind(conflict, 1), own_kind(conflict, 2), ... general_kind gives it back.
inline constexpr int kOwnKindStep = 16;

constexpr RefusalKind own_kind(RefusalKind general, int n) {
  return static_cast<RefusalKind>(static_cast<int>(general) + n * kOwnKindStep);
}

constexpr RefusalKind general_kind(RefusalKind kind) {
  return static_cast<RefusalKind>(static_cast<int>(kind) % kOwnKindStep);
}

struct Refusal {
  RefusalKind kind = RefusalKind::storage;
  std::string text;
  std::string subject;  // the form field or table row the refusal is about; empty when none
};

template <class T>
using Outcome = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(RefusalKind kind, std::string_view text) {
  return std::unexpected(Refusal{kind, std::string(text)});
}

}  // namespace base
