// Inside the access log: the records a page's dates take in (its base), which the running
// number counts whatever else the filter asks, read from the day table: how many events each day
// has in the range and where its events lie in the log's order. From it come the numbers of any
// records and the bounds of the range in the log's order that a walk along an index keeps to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access_log/log_keys.h"
#include "access_log/log_sql.h"
#include "db/sqlite.h"

namespace access_log {

struct LogDay {
  std::string day;
  std::int64_t events = 0, untimed = 0;
  db::Value first, last;  // the bounds of its events in the log's order (only ever wider)
  std::int64_t in_base = 0;
  bool certain = true;  // every event of the day is in the base, or none is
};

struct Base {
  NormalizedFilter dates;
  std::vector<LogDay> days;
  std::int64_t events = 0;  // the events in the base
  std::vector<LogRecord> commands;  // the door commands in the base, in the log's order
};

// Whether the dates are plain (empty, or at most ten ASCII characters each), the only ones the
// base is read for from the day table.
bool plain_dates(const NormalizedFilter& f);

db::Result<Base> read_base(db::Db& db, const NormalizedFilter& f);

// The running numbers of `records` in the base (1 for its oldest record), in their order.
db::Result<std::vector<std::int64_t>> base_numbers(db::Db& db, const Base& base, const std::vector<LogRecord>& records);

// Whether the recorded time lies nearer the start of the day's stretch than its end, as far as a
// time text tells (true when it does not).
bool nearer_first(const LogDay& day, const db::Value& rec);

// Whether every event is in the base.
bool whole_log(const Base& base);

// " AND …" over the access events' alias that keeps a walk along an index holding the recorded
// time to the base's events: a range of that time, exact where days outside the base reach into
// it; nothing when every event is in the base. Nothing matches when the base has no event.
void base_bounds(const Base& base, Sql& q);

}  // namespace access_log
