// Inside the access log: the records of both sources as SQL expressions, the filter as SQL
// conditions over them, and SQL text with its bound values. The queries and the tables kept
// beside the access events are written with these, so an index or a trigger-kept table says
// exactly what the queries ask.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access_log/query.h"
#include "db/sqlite.h"

namespace access_log {

inline constexpr std::string_view kOriginCard = "card";
inline constexpr std::string_view kOriginSystem = "system";

// The AccessLogRow columns of one source as SQL expressions over its alias ("e" for the access
// events, "d" for the door commands).
struct Fields {
  std::string recorded, src, id, time, node, user_no, card, name, alias, emp_id, dept, title, dept_id, event,
      source_device, device_name, source_known, func_code, card_owner, origin, area, direction, door_name, reason, kind,
      orphan, from_table;
  // Extra conditions that use an index; each is implied by the exact one it accompanies.
  bool has_event_time = false;
  std::string raw_source_device;
  // The card of an invalid swipe (whose person the record leaves blank), NULL on other records;
  // empty for a source without cards.
  std::string refused_card;
  // Whether the person is known, and the person columns before they are blanked for an unknown
  // one; both empty for a source without people.
  std::string known;
  std::vector<std::string> person_raw;
  // The door text the door sort compares: the door name, else the card machine's name.
  std::string door_text;
  // Events only: whether the record's person is the card's owner now (a refusal traced to a
  // missing door right), so that its person columns follow the people register; the name and
  // the position the name and position sorts compare on every other record, which depend on the
  // record alone.
  std::string live, name_key, user_key;
};

const Fields& event_fields();
const Fields& command_fields();

// A text constant of ours as an SQL literal.
std::string lit(std::string_view text);

// SQL text with its bound values in placeholder order.
// Ids bound in one IN (…) list: well under the database's limit of bound values.
inline constexpr std::size_t kIdsPerStatement = 500;

struct Sql {
  std::string text;
  std::vector<db::Value> binds;
  Sql& operator<<(std::string_view s) {
    text += s;
    return *this;
  }
  Sql& operator<<(char c) {
    text += c;
    return *this;
  }
  Sql& bind(db::Value v) {
    text += '?';
    binds.push_back(std::move(v));
    return *this;
  }
  // The values as a comma-separated list of bound parameters, for an IN (…).
  Sql& bind_list(std::span<const std::int64_t> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ',';
      bind(values[i]);
    }
    return *this;
  }
};

db::Result<db::Stmt> prepared(db::Db& db, const Sql& q);

// Hands each row of the statement to `each`, stopping at the first failed step.
template <class Each>
db::Status each_row(db::Stmt& st, Each each) {
  for (;;) {
    auto r = st.step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
    each(st);
  }
}

// Which columns a keyword is looked for in: all of them, the card machine's and the event's
// (door, area, card machine, its key, the event text), or the person's and the card's (the
// person columns of a known person, the card, the owner of a refused card).
enum class KeywordPart { any, device, person };

// The filter's conditions over one source, the first after `lead` and the others after " AND ";
// nothing when none is set. `time_index` false keeps the raw time bounds off the time index, so
// the scan follows the log's own order instead.
void where_clause(const Fields& x, const NormalizedFilter& f, Sql& q, bool time_index = true,
                  std::string_view lead = " WHERE ");

// The keyword's condition over one source, in parentheses.
void keyword_condition(const Fields& x, const std::string& keyword, Sql& q, KeywordPart part);

// True when the raw `to` bound accompanies the exact one: it also leaves out events without a time.
bool raw_to_bound(const NormalizedFilter& f);

}  // namespace access_log
