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

// A folder's own kind of refusal, which its callers tell apart: it stands on one of the kinds
// above and is answered as that kind is. A folder numbers its own from 1.
struct OwnKind {
  RefusalKind kind;
  int reason;
};

struct Refusal {
  RefusalKind kind = RefusalKind::storage;
  std::string text;
  std::string subject;  // the form field or table row the refusal is about; empty when none
  int own_reason = 0;   // which of its folder's own kinds it is (OwnKind::reason); 0 for none
  // Answered at the status its kind picks whatever the route's row fixes for its refusals
  // (http::at_its_kind says when).
  bool at_its_kind = false;
};

template <class T>
using Outcome = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(RefusalKind kind, std::string_view text) {
  return std::unexpected(Refusal{kind, std::string(text)});
}

inline std::unexpected<Refusal> refuse(OwnKind own, std::string_view text) {
  return std::unexpected(Refusal{.kind = own.kind, .text = std::string(text), .own_reason = own.reason});
}

// The refusal `like` in other words: its kind, its own kind and how it is answered stay; its
// subject is the caller's to name again.
inline std::unexpected<Refusal> refuse_as(const Refusal& like, std::string_view text) {
  return std::unexpected(Refusal{
      .kind = like.kind, .text = std::string(text), .own_reason = like.own_reason, .at_its_kind = like.at_its_kind});
}

// Whether the refusal is the folder's own kind `own`.
inline bool is(const Refusal& refusal, OwnKind own) {
  return refusal.kind == own.kind && refusal.own_reason == own.reason;
}

}  // namespace base
