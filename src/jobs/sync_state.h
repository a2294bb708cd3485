// The card-machine sync state of people as the device synchronisation jobs know it: per person and
// card machine whether it verifiably holds the person's record of today. Read by the job builders,
// the sync overview of the console and the people lists for their reminders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"
#include "jobs/item_fingerprint.h"
#include "people/device_user_record.h"
#include "people/people_list.h"

namespace jobs {

std::string_view sync_state_text(SyncState state);

struct DeviceState {
  std::string device_key;
  SyncState state = SyncState::pending;
  bool allowed = false;
};

struct PersonSyncState {
  std::uint32_t user_no = 0;
  std::vector<DeviceState> devices;  // the record's order; empty with a refusal
  std::optional<std::string> refusal;  // the record builder's text
};

// The last upload attempt of each live identity, by (person number, device key).
using LastAttempts = std::map<std::pair<std::uint32_t, std::string>, UploadAttempt>;
db::Result<LastAttempts> load_last_attempts(db::Db& db);

// The states of one already built record.
std::vector<DeviceState> person_device_states(const LastAttempts& last, const people::DeviceUserPlan& plan);
// The same, reading only that person's attempts.
db::Result<std::vector<DeviceState>> person_device_states(db::Db& db, const people::DeviceUserPlan& plan);

// In the order of the numbers given; one snapshot for every read.
db::Result<std::vector<PersonSyncState>> load_person_device_states(db::Db& db, const std::vector<std::uint32_t>& user_nos);
// Everybody in `users`, ascending.
db::Result<std::vector<PersonSyncState>> load_sync_states(db::Db& db);

// {"ok":true,"people":[…],"devices":[…]}: every person's state and the pending and failed people
// per card machine.
db::Result<std::string> people_sync_overview(db::Db& db);

// What the reminders read of the overview, as values, over states a caller loaded: the people
// whose settings are incomplete (state "unset"), per card machine how many people are not yet
// synced there (pending or failed) and how many of those have left, and how many people are
// pending or failed and have left: {"ok":true,"people":[{"user_no","name","state",
// "employment_status","reason"}…],"open_devices":[{"device","open","inactive"}…] (key order),
// "open_people":n,"open_departed":n}. Over many people and card machines a list per person costs
// many times the reads.
db::Result<base::json::Value> people_sync_summary(db::Db& db, const std::vector<PersonSyncState>& states);

// The people lists' form: of the given people, or of everybody when `user_nos` is null.
db::Result<std::vector<people::PersonSyncStates>> load_person_sync_states(db::Db& db,
                                                                         const std::vector<std::uint32_t>* user_nos);

}  // namespace jobs
