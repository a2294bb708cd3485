// What the home page keeps of the access events between pages.
// Tables: access_event_watch, with one trigger each for an update of a counted column and for a
//         removal on access_events (created last in the open sequence).
#pragma once

#include <string_view>

namespace schema {

// One row whose stamp every update of a column the day's pass count reads, and every removal of
// an access event, sets to a new random number in the same transaction. New events need no
// trigger: their ids only grow, so a kept count finds them by id and the event store pays no
// extra write. Random, not a counter, so that a rolled-back change or a restored copy never
// shows a stamp that a count of other contents was kept with.
inline constexpr std::string_view access_event_watch_table = R"sql(CREATE TABLE IF NOT EXISTS access_event_watch(
  id INTEGER PRIMARY KEY CHECK(id=1),
  stamp INTEGER NOT NULL))sql";
inline constexpr std::string_view access_event_watch_seed =
    "INSERT OR IGNORE INTO access_event_watch(id,stamp) VALUES(1,random())";
inline constexpr std::string_view access_event_watch_update_trigger =
    "CREATE TRIGGER IF NOT EXISTS access_events_home_watch_u AFTER UPDATE OF id,event_time,event_name,user_no "
    "ON access_events BEGIN UPDATE access_event_watch SET stamp=random() WHERE id=1; END";
inline constexpr std::string_view access_event_watch_delete_trigger =
    "CREATE TRIGGER IF NOT EXISTS access_events_home_watch_d AFTER DELETE ON access_events "
    "BEGIN UPDATE access_event_watch SET stamp=random() WHERE id=1; END";

}  // namespace schema
