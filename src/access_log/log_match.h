// Inside the access log: the records a filter keeps, counted from the events' summary where the
// filter asks only what the summary keeps (the card machine, the door, the event and the origin),
// and otherwise read off the dictionaries of the people and cards the events name and the indexes
// on the person and the card, each record checked against the whole filter.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <optional>
#include <vector>

#include "access_log/log_days.h"
#include "access_log/log_keys.h"
#include "access_log/log_sql.h"

namespace access_log {

// Whether the filter's conditions other than the dates and the keyword are all kept by the
// summary (the keyword's card machine and event part is, its person and card part is not).
bool summary_keeps(const NormalizedFilter& f);

// Whether the filter sets a condition on the person or the card (the keyword aside).
bool asks_person(const NormalizedFilter& f);

// The base's events whose summary rows meet the filter's conditions other than the dates, the
// keyword looked for only in the card machine's and the event's columns (summary_keeps must hold).
db::Result<std::int64_t> summary_count(db::Db& db, const Base& base, const NormalizedFilter& f);

// The events the filter keeps that the person and card conditions (or the keyword's person and
// card part) name, read off the dictionaries and the indexes on the person and the card; with
// `outside_devices`, only those whose card machine and event columns do not hold the keyword.
// None when there would be more than a few tens of thousands of events to read.
db::Result<std::optional<std::vector<LogRecord>>> named_events(db::Db& db, const NormalizedFilter& f,
                                                               bool outside_devices);

// The events whose summary rows meet the filter (as summary_count), read off the index of the
// card machine and code; none when there would be too many.
db::Result<std::optional<std::vector<LogRecord>>> summary_events(db::Db& db, const NormalizedFilter& f);

// A filter of the dates and a keyword or departments alone, answered through the people it names:
// the positions all of whose records in the people dictionary meet its person condition, whose
// own records (every one that names its person) are counted off the index on the position; the
// summary for the keyword's card machine and event part; and the records it keeps besides, read
// one by one.
struct PeoplePart {
  std::string positions;  // a JSON array
  std::map<std::string, std::int64_t> per_day;  // the summary's and the positions' events of each day in the base
  std::vector<LogRecord> others;                // the records it keeps besides, each of them once
  Sql counted;  // " AND …" over the access events: the summary's and the positions' part
  // A walk of the events alone, and " AND …" it keeps them to.
  bool events_only = false;
  std::string extra;
  std::vector<db::Value> extra_binds;
};

// None when the filter asks anything else, or there would be too many records to read one by one.
db::Result<std::optional<PeoplePart>> people_part(db::Db& db, const Base& base, const NormalizedFilter& f);

// A filter the summary keeps (without a keyword) that only refusals and exit buttons meet, besides
// the records whose person follows the people register: the events it keeps but those, which all
// sort as empty by name and position, counted from the summary for a walk in the log's order
// (events_only). None when other events meet it.
db::Result<std::optional<PeoplePart>> keyless_part(db::Db& db, const Base& base, const NormalizedFilter& f);

// The events the summary counts for a filter (as summary_count) under one door text (the door
// sort's value, letters folded as NOCASE folds them), for a walk in the log's order.
struct DoorPart {
  db::Value door;
  std::int64_t events = 0;
  PeoplePart part;
};
db::Result<std::vector<DoorPart>> door_parts(db::Db& db, const Base& base, const NormalizedFilter& f);

// The window of the filter's records in the log's order (their numbers not set), walked along the
// log from the start of the last day that the summary's counts put before the window's place.
// `named` are the events the filter keeps beside those the summary counts (the keyword's person
// and card part), `commands` the door commands it keeps, `total` all of them.
db::Result<std::vector<LogRecord>> summary_walk(db::Db& db, const Base& base, const NormalizedFilter& f,
                                                const std::vector<LogRecord>& named,
                                                const std::vector<LogRecord>& commands, std::int64_t total,
                                                std::int64_t limit, std::int64_t offset, bool descending,
                                                const PeoplePart* people = nullptr);

// How many events are read one by one before a filter is walked along the log instead; a test
// lowers it to reach the walks on a small log.
std::int64_t one_by_one_limit();
void set_one_by_one_limit(std::int64_t events);

// The door commands the filter keeps, with their sort values.
db::Result<std::vector<LogRecord>> matching_commands(db::Db& db, const NormalizedFilter& f);

}  // namespace access_log
