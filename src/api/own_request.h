// Nobody reviews their own attendance request, except a system administrator, whose review is
// then marked as self-approved.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "auth/principal.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace api {

// True when the reviewer may go on marked as self-approved, false when the request is not his
// own (or not pending, or of another kind: the review itself reports those), or the refusal or
// the database error's text.
base::Outcome<bool> check_not_own_request(db::Db& db, const auth::AccountSession& session,
                                                       std::string_view kind, std::int64_t request_id);

}  // namespace api
