// How a payroll operation says no: a code for the kind of refusal and the text the user reads.
// Every payroll operation returns one of these instead of throwing; a route answers the text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace payroll {

enum class RefusalCode : int {
  invalid_input = 0,   // a value outside what the operation accepts
  not_found = 1,       // the row the request names does not exist (or is no longer pending)
  month_approved = 2,  // the change would alter a month whose payroll run is approved
  source_unusable = 3, // no official rate-table version may be used for the month
  stored_invalid = 4,  // a stored document no longer fits what it must hold
  storage = 5,         // the database failed; the text is its own
  official_source = 6, // an official table could not be fetched, read or accepted
  amount_overflow = 7, // an amount left the signed 64-bit range; the trial run stops
};

struct Refusal {
  RefusalCode code = RefusalCode::storage;
  std::string text;
};

template <class T>
using Outcome = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(RefusalCode code, std::string_view text) {
  return std::unexpected(Refusal{code, std::string(text)});
}

inline std::unexpected<Refusal> storage_failure(const db::Error& e) {
  return std::unexpected(Refusal{RefusalCode::storage, e.display()});
}

}  // namespace payroll
