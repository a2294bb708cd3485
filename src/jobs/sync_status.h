// The sync page's table of card machines: per card machine in use what still waits to be written
// (people, removals, time zones, holidays, lift floors), whether it can be reached, and the job
// whose progress the page follows. Reads only.
#pragma once

#include <string>
#include <string_view>

#include "base/answer.h"
#include "db/sqlite.h"

namespace jobs {

// {"ok":true,"devices":[…],"last_job":…}
db::Result<base::Document> apply_status_api(db::Db& db);

// When the machine last answered and when it last stayed silent, as the views of its link read
// them: a newer state replaces an older one. Empty texts are times never seen.
struct LinkTimes {
  std::string_view answered_at;  // the last poll of event collection that it answered
  std::string_view probe, probed_at;  // the last connection check: its state and time
  std::string_view silent_at;    // the last write that found it silent (kNeverWrittenSql)
};
// True when the machine stayed silent (to a write or a check) after it last answered (a poll or
// a check): the poll state, which turns offline only after several failures, lags behind.
bool silent_since_answer(const LinkTimes& t);

// The subquery of the newest write that found a machine silent, for the device key in the column
// (or the parameter) named by key.
std::string silent_at_sql(std::string_view key);

}  // namespace jobs
