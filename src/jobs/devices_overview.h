// The one read behind the console's card-machine pages: every configured card machine with how
// event collection reaches it, its last probe and clock read, its hold, how many people wait to be
// written to it or failed, whether it lies in any door group, and its poll totals over a window.
// Reads tables only; no card machine is contacted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"
#include "jobs/sync_state.h"

namespace jobs {

// The window of the poll totals: `hours` raised to 1 and lowered to 720.
std::int64_t overview_window_hours(std::int64_t hours);

// One card machine of the overview; an empty optional is a value never recorded.
struct DeviceOverview {
  std::string key, name, area, model;
  std::optional<std::string> retired_at;
  std::optional<std::string> link;  // the collection transport's last state
  std::int64_t failures = 0;
  std::optional<std::string> checked_at, hold;
  std::int64_t pending = 0, failed = 0;  // people to write there, and failed writes
  std::optional<std::int64_t> drift;     // seconds the machine's clock is ahead
  std::optional<std::string> clock_at;
  std::string address;
  std::int64_t node = 0;
  std::optional<std::string> probe_state, probe_detail, probe_at;
  std::optional<std::string> link_detail, last_response_at, last_event_at;
  std::string door_name, direction;
  bool no_group = false;  // in service and in no door group while others are in one
  bool power_saver = false;
  std::int64_t poll_ok = 0, poll_fail = 0, poll_drops = 0;
  // A write or a check found it silent after it last answered (silent_since_answer): newer than
  // the poll state, which turns offline only after several failures.
  bool silent = false;
  bool operator==(const DeviceOverview&) const = default;
};

// Every configured card machine by area, name and key, with the newest check time of the ones in
// service.
struct DevicesOverview {
  std::optional<std::string> monitor_at;
  std::vector<DeviceOverview> devices;
  bool operator==(const DevicesOverview&) const = default;
};

db::Result<DevicesOverview> read_devices_overview(db::Db& db, std::int64_t hours, const SyncTally& tally);
// {"monitor_at":…,"devices":[…]}, each machine's members in field order: the answer's members.
base::json::Value devices_overview_members(const DevicesOverview& overview);
// The same with "ok":true first, as a section of another answer carries it.
std::string devices_overview_json(const DevicesOverview& overview);

// The answer over a tally of its own, or the database error.
db::Result<base::Document> devices_overview(db::Db& db, std::int64_t hours);
// The overview over the last 24 hours, as the home page and its to-do list show it.
db::Result<base::Document> device_overview_last_day(db::Db& db);

}  // namespace jobs
