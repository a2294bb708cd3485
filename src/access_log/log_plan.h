// Inside the access log: a filter read against what is kept beside the events (log_tables.h):
// the groups whose card machine, door, event and date columns meet it, and, for each kind of
// group, the holders whose events meet the rest of it (the person, card and keyword conditions,
// which depend on how the group's events show their person). The door commands, which no group
// answers for, are read one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access_log/log_keys.h"
#include "access_log/log_sql.h"
#include "db/sqlite.h"

namespace access_log {

// How the events of a group show their person: the one stored with them (when its position names
// somebody), nobody (an invalid card, the exit button), or the card's owner now under the stored
// name and department (a refusal traced to a missing door right).
enum class Shown { stored, refusal, button, live };

struct Kind {
  Shown shown = Shown::stored;
  bool device_match = false;  // the keyword is found in the group's card machine or event columns
  bool every_holder = true;
  std::vector<char> holders;  // by holder id, when not every holder
  bool admits(std::int64_t h) const {
    return every_holder || (h >= 0 && h < static_cast<std::int64_t>(holders.size()) && holders[static_cast<std::size_t>(h)]);
  }
};

struct Group {
  std::int64_t id = 0;
  db::Value bucket;       // the day of the log's order it lies in
  std::string day;        // the day of the card machine's time
  bool text_time = true;  // the time is a text (or none): its events sort by time within the day
  db::Value door;         // the door sort's value
  std::int64_t events = 0;
  int kind = 0;
};

// What a holder shows where its events show their person.
struct Holder {
  std::int64_t events = 0;
  bool named = false;  // its position names somebody
  db::Value user, name;
  // The card's owner now, for the refusals traced to a missing door right, and whether that names
  // somebody.
  db::Value owner;
  bool owner_named = false;
};

struct Plan {
  NormalizedFilter f;
  SortColumn column = SortColumn::seq;
  std::vector<Group> groups;  // in the order of their days of the log's order
  std::vector<Kind> kinds;
  std::vector<int> group_at;  // by group id: its place in `groups`, -1 when the filter leaves it out
  std::vector<Holder> holders;  // by holder id; read where a kind or the sort asks for them
  std::int64_t all_events = 0;  // every event (the holders' events together)
  // The door commands and, in the time sort, the events whose time is no text, that meet the
  // filter, with their sort values.
  std::vector<LogRecord> others;
};

db::Result<Plan> make_plan(db::Db& db, const NormalizedFilter& f);

// Whether a holder's events of a kind are a value of the name or position sort (else they sort
// as empty), and that value.
bool valued(const Plan& plan, std::int64_t h, Shown shown);
const db::Value& value_of(const Plan& plan, std::int64_t h, Shown shown);

// The day of the log's order a recorded time lies in, and the rest of it.
db::Value bucket_of(const db::Value& rec);
db::Value rest_of(const db::Value& rec);
// The recorded time of an event of a group's day with the given rest.
db::Value recorded_of(const db::Value& bucket, const db::Value& rest);

// The sort values of records read by id that meet the filter (all of them without one).
db::Result<std::vector<LogRecord>> records_by_id(db::Db& db, int src, const std::vector<std::int64_t>& ids,
                                                 const NormalizedFilter* filter);

// The sort values of the SELECT list of a source, in LogRecord order after src: id, rec, time,
// door, name, user.
std::string record_columns(const Fields& x);
LogRecord record_of(const db::Stmt& st, int src, int first_column = 0);

}  // namespace access_log
