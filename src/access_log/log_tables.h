// What the access log keeps beside the access events so that a year of them pages quickly: a
// summary of the events per day and per card machine, door, code and event text, two small
// dictionaries of the people the events name and of the cards with the positions they were
// swiped under, an index on the card of the records whose position names nobody (refusals among
// them), an index for the name sort and one for the records the position sort leaves without a
// position (the door sort reads the summary). The summary and the dictionaries are kept by
// triggers in the transaction that writes the event; every expression is the one the log's queries use (log_sql.h), so the
// queries can ask the summary in place of the events and walk the indexes in their order.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"

namespace access_log {

// The CREATE statements, each IF NOT EXISTS, in the order they run.
std::vector<std::string> kept_tables_sql();

// Makes what is missing: a summary or a dictionary made for a file that holds events already is
// filled from them.
db::Status keep_tables(db::Db& db);

inline constexpr std::string_view kGroupsTable = "access_event_groups";
inline constexpr std::string_view kPeopleTable = "access_event_people";
inline constexpr std::string_view kCardsTable = "access_event_card_holders";
inline constexpr std::string_view kNameIndex = "access_events_by_name";
// The records of the position sort's empty value, in the log's order; its other records are
// walked along the people's position index the events table keeps already.
inline constexpr std::string_view kPositionlessIndex = "access_events_positionless";
inline constexpr std::string_view kUserIndex = "idx_events_user_func_time";
// Off the records whose person follows the register: a record that names a person by the position
// the card machine gave, and one that does not (the position sort's empty value).
inline constexpr std::string_view kPositioned =
    "(e.user_no<>0 AND e.user_no<>65535 AND (e.func_code IS NULL OR (e.func_code<>0 AND e.func_code<>3 AND e.func_code<>16)))";
inline constexpr std::string_view kPositionless = "(COALESCE(e.user_no,0) IN (0,65535) OR COALESCE(e.func_code,-1) IN (0,3,16))";
inline constexpr std::string_view kCardIndex = "access_events_unowned_card";
// The records the card index keeps: a refusal, or a position that names nobody. A card's other
// records are found through the position the card dictionary pairs it with.
inline constexpr std::string_view kUnownedCard = "(COALESCE(func_code,-1) IN (0,3) OR COALESCE(user_no,0) IN (0,65535))";
inline constexpr std::string_view kLiveIndex = "access_events_live";

// The summary's columns that the card machine, door and event conditions of the filter read,
// named as in access_events.
inline constexpr std::string_view kGroupColumns[] = {
    "source_device", "device_name_snapshot", "node",     "door_name_snapshot",  "area_snapshot",
    "device_direction_snapshot", "func_code",  "event_name", "deny_reason_snapshot"};
inline constexpr std::string_view kPeopleColumns[] = {"user_no",          "name_snapshot",  "alias_snapshot",
                                                      "emp_id_snapshot",  "dept_name_snapshot",
                                                      "title_snapshot",   "dept_id_snapshot"};
inline constexpr std::string_view kCardColumns[] = {"card_tag", "card_display", "user_no"};

// An expression of log_sql.h over the alias "e" written over another alias ("" for none).
std::string over(std::string_view expr, std::string_view alias);

}  // namespace access_log
