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

#include "base/answer.h"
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

// The last upload attempt of live identities, by (person number, device key).
using LastAttempts = std::map<std::pair<std::uint32_t, std::string>, UploadAttempt>;

// The states of one already built record.
std::vector<DeviceState> person_device_states(const LastAttempts& last, const people::DeviceUserPlan& plan);
// The same, reading only that person's attempts.
db::Result<std::vector<DeviceState>> person_device_states(db::Db& db, const people::DeviceUserPlan& plan);

// In the order of the numbers given; one snapshot for every read.
db::Result<std::vector<PersonSyncState>> load_person_device_states(db::Db& db, const std::vector<std::uint32_t>& user_nos);
// Everybody in `users`, ascending.
db::Result<std::vector<PersonSyncState>> load_sync_states(db::Db& db);

// {"ok":true,"people":[…],"devices":[…]}: every person's state and the pending and failed people
// per card machine. A card machine a person waits for carries, when the newest person item there
// waits for a hand (failed, review, paused), that item's "job", "item_state" and "msg". With `user_nos`, {"ok":true,"people":[…]} of only those people (the ones in
// `users`, in the order given, each once), as a page of the people list shows them.
db::Result<base::Document> people_sync_overview(db::Db& db,
                                             std::optional<std::vector<std::uint32_t>> user_nos = std::nullopt);

// The sync page's list of the people whose state is not "synced", kWaitingPageSize a page in
// ascending position: {"ok":true,"page":p,"page_size":n,"people":[…],"total":t}, each person as
// people_sync_overview writes them; a page past the last (or 0) serves the last (the first).
// Who is waiting is read from everybody's states kept as load_person_sync_states keeps them.
inline constexpr std::size_t kWaitingPageSize = 100;
db::Result<base::Document> waiting_people_page(db::Db& db, std::uint64_t page);

// The sync page's counts: {"devices":[{"device","failed","pending"}…],"ok":true,"problems":p,
// "waiting":n}, per active card machine how many people are pending and failed there, how many
// positions and card machines wait for a hand as their newest item says (counted as the job rows
// count problems), and how many people in all are not synced (those whose settings are incomplete
// included); from the kept tally.
db::Result<base::Document> sync_tally_json(db::Db& db);

// The sync states of everybody counted in one pass, without keeping a state per person and card
// machine: what the card-machine overview and the reminders read. Over many people and card
// machines those states cost several times the reads.
struct DeviceTally {
  std::string device_key;
  std::int64_t pending = 0, failed = 0;
  std::int64_t open_inactive = 0;  // pending or failed people there who have left
  bool operator==(const DeviceTally&) const = default;
};
struct UnsetPerson {
  std::uint32_t user_no = 0;
  std::string name, employment_status;
  std::string reason;  // the record builder's refusal
  bool operator==(const UnsetPerson&) const = default;
};
// How many of the people whose settings are incomplete a tally names.
inline constexpr std::size_t kUnsetPeopleNamed = 8;
struct SyncTally {
  std::vector<DeviceTally> devices;  // every active card machine
  std::vector<UnsetPerson> unset;    // the first kUnsetPeopleNamed, ascending
  std::int64_t unset_people = 0;     // all of them
  std::string unset_reason;          // the refusal all of them share, else empty
  std::int64_t open_people = 0;      // pending or failed
  std::int64_t open_departed = 0;    // of those, the ones who have left
  bool operator==(const SyncTally&) const = default;
};

// One snapshot for every read. The tally and everybody's states for the people lists
// (load_person_sync_states of everybody) are read in one pass, kept per database file for every
// connection of the process with the stamp of person_sync_watch it was read at, and served again
// while that stamp is unchanged: its triggers give the stamp a new value on every change of what
// the pass reads. Nothing is kept from a connection holding uncommitted writes.
db::Result<SyncTally> tally_sync_states(db::Db& db);
// The same counted afresh, neither served from nor kept for later reads.
db::Result<SyncTally> count_sync_states(db::Db& db);

// The people lists' form: of the given people, or of everybody when `user_nos` is null.
db::Result<std::vector<people::PersonSyncStates>> load_person_sync_states(db::Db& db,
                                                                         const std::vector<std::uint32_t>* user_nos);

}  // namespace jobs
