// Inside the access log: a window of a column sort read off the index of that column (the time,
// the name or the position), the door commands and the few records the index does not
// keep merged in, so that a page deep inside a year is read by skipping along the index.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "access_log/log_days.h"
#include "access_log/log_keys.h"

namespace access_log {

struct SortedWindow {
  SortColumn column = SortColumn::time;
  bool descending = false;
  // Also kept: the filter's conditions other than the dates, checked on each record walked past
  // (so only worth it where matches lie close together); none for the dates alone.
  const NormalizedFilter* filter = nullptr;
  // The records the index leaves out that the filter keeps (door commands, records whose person
  // follows the people register, events without a time), and how many records the filter keeps.
  std::vector<LogRecord> others;
  std::int64_t total = 0;
};

// The records of the window, in the page's order (their numbers not set). None when the walk
// would pass too many records the filter drops.
db::Result<std::optional<std::vector<LogRecord>>> sorted_window(db::Db& db, const Base& base, const SortedWindow& w,
                                                                std::int64_t limit, std::int64_t offset);

// The records the index of the column leaves out, in the base: the door commands are the
// caller's; these are the records whose person follows the people register (name and position)
// and the events without a time (the time).
db::Result<std::vector<LogRecord>> unindexed_events(db::Db& db, const Base& base, SortColumn column,
                                                    const NormalizedFilter* filter);

// The sort values of records read by id that meet the filter (all of them without one) and the
// extra condition ("AND …", none when empty).
db::Result<std::vector<LogRecord>> records_by_id(db::Db& db, int src, const std::vector<std::int64_t>& ids,
                                                 const NormalizedFilter* filter, const Sql& extra = {});

// The sort values of the SELECT list of a source, in LogRecord order after src: id, rec, time,
// door, name, user.
std::string record_columns(const Fields& x);
LogRecord record_of(const db::Stmt& st, int src, int first_column = 0);

}  // namespace access_log
