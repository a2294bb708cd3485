// Inside the access log: the SQL of the merged source, the normalised filter and the two-phase
// row fetch shared by the page and the export.
#pragma once

#include <string>
#include <string_view>

#include "access_log/access_log.h"

namespace access_log {

// SQL expression of the person of an access event under `alias`: for codes 0 and 3 the smallest
// position whose card is the event's card (none for cards 0 and 4294967295), 0 when nobody holds
// it; for every other code the stored position, 0 when NULL. Text only.
std::string event_person_sql(std::string_view alias);

// SQL expression of the position an access event's log record shows (0 when the person is
// unknown), over the alias `e`.
std::string event_record_user_no_sql();

// The filter after trimming and normalising, as the queries use it.
struct NormalizedFilter {
  std::string from, to, device, devices, keyword, origin, area, result, direction, card, users, depts;
  std::vector<std::string> exclude;
  std::int64_t user_no = 0, dept = 0, user_from = 0, user_to = 0;
  bool descending = false;
  std::string order;
};
NormalizedFilter normalize_filter(const AccessLogFilter& f);

// Rows of the window, numbered; `total` is the count under the same filter.
db::Result<std::vector<AccessLogRow>> fetch_rows(db::Db& db, const NormalizedFilter& f, std::int64_t limit,
                                                 std::int64_t offset, std::int64_t total);
db::Result<std::int64_t> count_rows(db::Db& db, const NormalizedFilter& f);

}  // namespace access_log
