// What the access log keeps beside the access events, so that a year of them is counted and paged
// under any filter without reading the events themselves:
// - the groups: the events that every card machine, door, event and date condition sees alike
//   (the same day of the recorded time, the same day and kind of card machine time, the same card
//   machine, door and event columns), with how many events each holds;
// - the holders: the person and card columns the events were stored with, with their events;
// - the keys: each event's group, its place in the log's order within the group's day of recorded
//   time, and its holder, in group order (so that a group's events are read in the log's order)
//   and again in holder order.
// Triggers keep them in the transaction that writes the event. An older file gets them empty on
// opening; its events are put in afterwards in short steps (fill_step) that resume where the last
// one stopped, and until every event is in, the log answers through its own queries. The fill
// writes in order: the groups' keys by event id, with a run of the same keys in holder order per
// step, and then the runs merged into the holders' keys holder after holder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/connect.h"
#include "db/sqlite.h"

namespace access_log {

inline constexpr std::string_view kGroupsTable = "access_log_groups";
inline constexpr std::string_view kHoldersTable = "access_log_holders";
inline constexpr std::string_view kKeysTable = "access_log_keys";
inline constexpr std::string_view kHolderKeysTable = "access_log_holder_keys";
// The fill's state: the events with ids in (done, fill_end] are still to be put in (the triggers
// leave them to the fill, which reads each as it is then); then the runs of keys it wrote step by
// step (kFillRunsTable) are merged into the holders' keys up to a holder and a group.
inline constexpr std::string_view kFillTable = "access_log_fill";
inline constexpr std::string_view kFillRunsTable = "access_log_fill_runs";

// The group columns, named as in access_events, so that the filter's conditions on the card
// machine, the door and the event read a group as they read its events.
inline constexpr std::string_view kGroupColumns[] = {"source_device",       "device_name_snapshot", "node",
                                                     "door_name_snapshot",  "area_snapshot",
                                                     "device_direction_snapshot", "func_code", "event_name",
                                                     "deny_reason_snapshot"};
// The holder columns, named as in access_events.
inline constexpr std::string_view kHolderColumns[] = {"user_no",         "name_snapshot",  "alias_snapshot",
                                                      "emp_id_snapshot", "dept_name_snapshot", "title_snapshot",
                                                      "dept_id_snapshot", "card_tag",      "card_display"};

// Makes what is missing, empty, with its triggers, and drops the triggers of the earlier forms;
// what is missing for a file that holds events already is left to the fill. Part of the open.
db::Status keep_tables(db::Db& db);

// Whether every event is in what is kept (false when nothing is kept, as the open has not run).
db::Result<bool> tables_complete(db::Db& db);

// One step of the fill, in a write transaction of its own: an earlier form's table or index
// dropped, up to `events` more events put in, or about as many keys merged. False when there was
// nothing left to do.
db::Result<bool> fill_step(db::Db& db, std::int64_t events);

// Fills in steps until every event is in, pausing between them so that other writers and
// readers go on; then looks again now and then (a restored file may need it again). Never returns.
void keep_filling(const db::Connect& connect);

}  // namespace access_log
