// Reads of the attendance requests for the home page: a person's own requests and a reviewer's
// inbox.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace attendance {

// {"leaves":[…],"overtime":[…],"corrections":[…],"pending":…} of the person's own requests.
db::Result<std::string> self_request_list(db::Db& db, std::uint32_t user_no);

// {"rows":[…],"page_size":…,"total":…,"pending_total":…}: the pending requests the account reviews.
db::Result<std::string> list_request_inbox(db::Db& db, std::int64_t account_id, std::uint64_t page,
                                           std::string_view kind, std::string_view search);

}  // namespace attendance
