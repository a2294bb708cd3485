// Inside the access log: the SQL of the merged source, the normalised filter and the two-phase
// row fetch shared by the page and the export.
#pragma once

#include <functional>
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
  std::string from, to, device, devices, keyword, origin, area, result, direction, card;
  NumberList users, depts;
  std::vector<std::string> exclude;
  std::int64_t user_no = 0, dept = 0, user_from = 0, user_to = 0;
  bool descending = false;
  std::string order;
};
NormalizedFilter normalize_filter(const AccessLogFilter& f);
// The plainly written numbers of the list joined by commas, as the log's query matches them.
std::string plain_list_text(const NumberList& list);

struct Window {
  std::int64_t total = 0;
  std::vector<AccessLogRow> rows;
};

// The number of records the filter keeps and, numbered, `limit` of them from the place that
// `offset_of` gives for that number.
db::Result<Window> select_window(db::Db& db, const NormalizedFilter& f, std::int64_t limit,
                                 const std::function<std::int64_t(std::int64_t total)>& offset_of);
db::Result<std::int64_t> count_rows(db::Db& db, const NormalizedFilter& f);

}  // namespace access_log
