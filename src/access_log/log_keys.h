// Inside the access log: a record's place in the log's own order and in each sort order, compared
// as SQLite compares the same values, so that records sorted here and records read off an index
// in its order interleave exactly.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace access_log {

// SQLite's order of two values: NULL, then numbers, then text (byte order, or ASCII letters
// folded for NOCASE), then blobs.
int compare_values(const db::Value& a, const db::Value& b, bool nocase = false);

// A record of either source with what its orders compare: the log's order is (rec, src, id).
struct LogRecord {
  int src = 0;  // 0 an access event, 1 a door command
  std::int64_t id = 0;
  db::Value rec;   // the recorded time
  db::Value time;  // the order "date" and "time"
  db::Value door;  // the order "door"
  db::Value name;  // the order "name"
  db::Value user;  // the order "user_no"
  std::int64_t seq = 0;
};

// Before `b` in the log's own order.
bool seq_before(const LogRecord& a, const LogRecord& b);

enum class SortColumn { seq, time, door, name, user };

SortColumn sort_column(std::string_view order);

// Before `b` in the page's order: the column in the direction asked (empty values last for door,
// name and position), ties by the log's order, in the direction asked for the time and ascending
// otherwise.
bool sort_before(const LogRecord& a, const LogRecord& b, SortColumn column, bool descending);

// Whether the record's value of the column is the empty one that sorts last.
bool empty_value(const LogRecord& r, SortColumn column);

}  // namespace access_log
