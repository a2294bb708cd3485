// Table and index statements of access rights: door groups and their doors per card machine,
// the shared time zones with the editor's documents, plans and retired numbers, the holiday
// calendar, lifts, and the links kept from an import of the older card-machine software.
// Card machines are referred to by their TEXT `device_key`, never by a foreign key.
#pragma once

#include <string_view>

namespace schema {

// `builtin` is '' for groups users made and 'all' for the group that opens every door.
inline constexpr std::string_view access_groups_table = R"sql(CREATE TABLE IF NOT EXISTS access_groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  builtin TEXT NOT NULL DEFAULT ''
))sql";

// No row for a card machine means no door there; 65535 means every door.
inline constexpr std::string_view access_group_devices_table = R"sql(CREATE TABLE IF NOT EXISTS access_group_devices(
  group_id INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  door_bits INTEGER NOT NULL DEFAULT 65535,
  PRIMARY KEY(group_id,device_key)
))sql";

// Zone 0 (all day, unrestricted) is never stored.
inline constexpr std::string_view time_zones_table = R"sql(CREATE TABLE IF NOT EXISTS time_zones(
  idx INTEGER PRIMARY KEY CHECK(idx BETWEEN 1 AND 63),
  name TEXT NOT NULL DEFAULT '',
  holiday_pass INTEGER NOT NULL DEFAULT 0,
  link INTEGER NOT NULL DEFAULT 0,
  level INTEGER NOT NULL DEFAULT 0,
  days TEXT NOT NULL DEFAULT ''
))sql";

inline constexpr std::string_view timezone_editors_table = R"sql(CREATE TABLE IF NOT EXISTS timezone_editors(
  root INTEGER PRIMARY KEY,
  document TEXT NOT NULL,
  slots TEXT NOT NULL,
  signature TEXT NOT NULL
))sql";

inline constexpr std::string_view timezone_profiles_table = R"sql(CREATE TABLE IF NOT EXISTS timezone_profiles(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  snapshot TEXT NOT NULL
))sql";

inline constexpr std::string_view timezone_retired_table = R"sql(CREATE TABLE IF NOT EXISTS timezone_retired(
  idx INTEGER PRIMARY KEY,
  reusable INTEGER NOT NULL DEFAULT 0
))sql";

inline constexpr std::string_view timezone_retired_refs_table = R"sql(CREATE TABLE IF NOT EXISTS timezone_retired_refs(
  idx INTEGER NOT NULL,
  user_no INTEGER NOT NULL,
  device_key TEXT NOT NULL,
  PRIMARY KEY(idx,user_no,device_key)
))sql";

inline constexpr std::string_view timezone_retired_person_index =
    "CREATE INDEX IF NOT EXISTS timezone_retired_person ON timezone_retired_refs(user_no,device_key)";

// Ten characters exactly: "YYYY-MM-DD" with leading zeros.
inline constexpr std::string_view holiday_dates_table = R"sql(CREATE TABLE IF NOT EXISTS holiday_dates(
  date TEXT PRIMARY KEY CHECK(length(date)=10),
  name TEXT NOT NULL DEFAULT ''
))sql";

// One car per card machine. Older files limited `boards` to 1 or 2; the upgrade rebuilds them
// into this form, and looks for that older limit in the stored definition, so the check here
// must keep its BETWEEN form.
inline constexpr std::string_view lift_cars_table = R"sql(CREATE TABLE IF NOT EXISTS lift_cars(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  device_key TEXT NOT NULL UNIQUE,
  boards INTEGER NOT NULL DEFAULT 1 CHECK(boards BETWEEN 1 AND 4),
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

// `name` is what `users.lift_floors` lists; a null `relay` means the floor has no relay.
inline constexpr std::string_view lift_floors_table = R"sql(CREATE TABLE IF NOT EXISTS lift_floors(
  car_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  relay INTEGER,
  PRIMARY KEY(car_id,name)
))sql";

// No two floors of one car on one relay; any number of floors without a relay.
inline constexpr std::string_view lift_floors_relay_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS lift_floors_relay ON lift_floors(car_id,relay) WHERE relay IS NOT NULL";

inline constexpr std::string_view lift_applied_table = R"sql(CREATE TABLE IF NOT EXISTS lift_applied(
  device_key TEXT NOT NULL,
  user_no INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY(device_key,user_no)
))sql";

// The mapping goes with the door group it made.
inline constexpr std::string_view legacy_access_group_map_table = R"sql(CREATE TABLE IF NOT EXISTS legacy_access_group_map(
  source_group INTEGER PRIMARY KEY CHECK(source_group BETWEEN 0 AND 255),
  group_id INTEGER NOT NULL REFERENCES access_groups(id) ON DELETE CASCADE
))sql";

inline constexpr std::string_view legacy_group_missing_doors_table = R"sql(CREATE TABLE IF NOT EXISTS legacy_group_missing_doors(
  group_id INTEGER NOT NULL,
  node INTEGER NOT NULL,
  PRIMARY KEY(group_id,node)
))sql";

inline constexpr std::string_view legacy_unbound_controllers_table = R"sql(CREATE TABLE IF NOT EXISTS legacy_unbound_controllers(
  area INTEGER NOT NULL,
  node INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(area,node)
))sql";

// Constants of this header:
//   tables:  access_groups_table, access_group_devices_table, time_zones_table,
//            timezone_editors_table, timezone_profiles_table, timezone_retired_table,
//            timezone_retired_refs_table, holiday_dates_table, lift_cars_table,
//            lift_floors_table, lift_applied_table, legacy_access_group_map_table,
//            legacy_group_missing_doors_table, legacy_unbound_controllers_table
//   indexes: timezone_retired_person_index, lift_floors_relay_index

}  // namespace schema
